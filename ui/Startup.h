#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

#include "ui/Services.h"
#include "ui/frmMain.h"
#include "ui/frmSplash.h"

namespace ui {

// The entry procedure and the program's life: it shows the splash screen,
// lets the splash hand over to the main window, and ends the program (through
// `quit`) once no window is left.
class Startup : public QObject {
  Q_OBJECT
 public:
  Startup(Services& services, std::function<void()> quit, QObject* parent = nullptr);
  ~Startup() override;

  // Turns AllowSplashTimer on and shows the splash screen, not modal.
  void Main();

  SplashState& state() { return state_; }
  frmSplash* splash() const { return splash_; }
  frmMain* mainWindow() const { return main_; }
  bool mainWasShown() const { return mainShown_; }
  bool ended() const { return ended_; }

 private:
  void ShowMain();
  void CheckLastWindow();

  Services& svc_;
  std::function<void()> quit_;
  SplashState state_;
  QPointer<frmSplash> splash_;
  QPointer<frmMain> main_;
  bool splashOpen_ = false;
  bool mainOpen_ = false;  // from the start of its loading until it is closed
  bool mainShown_ = false;
  bool ended_ = false;
};

}  // namespace ui
