#pragma once
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/WindowTimer.h"
#include "ui/Services.h"
#include "ui/Widgets.h"

namespace ui {

// Shared by the entry procedure and the splash window.
struct SplashState {
  bool AllowSplashTimer = false;
  int32_t SplashTicks = 0;
};

// The splash's address label: reports mouse moves and clicks.
class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void moved();
  void clicked();

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// The frame "版权信息": keeps clicks from falling through to the picture and
// reports mouse moves over its free part.
class CopyrightFrame : public CaptionFrame {
  Q_OBJECT
 public:
  using CaptionFrame::CaptionFrame;
 signals:
  void moved();

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

class frmSplash : public QWidget {
  Q_OBJECT
 public:
  // showMain runs at the 15th tick and shows the main window (loading it first).
  frmSplash(Services& services, SplashState& state, std::function<void()> showMain,
            QWidget* parent = nullptr);
  ~frmSplash() override;

  void Form_Load();
  void Form_Activate();
  void Form_Click();
  void Timer1_Timer();
  void labURL_Click();
  void labURL_MouseMove();
  void Frame1_MouseMove();

  platform::WindowTimer& Timer1() const { return *Timer1_; }
  QWidget* control(std::string_view name) const;
  bool isClosed() const { return closed_; }

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  Services& svc_;
  SplashState& state_;
  std::function<void()> showMain_;
  std::unique_ptr<platform::WindowTimer> Timer1_;
  QPixmap art_;
  ControlMap controls_;
  LinkLabel* labURL_ = nullptr;
  void FocusWindowChanged(QWindow* now);

  bool pressed_ = false;
  // From the 15th tick until another window has taken the focus after that
  // tick's work: activations then come from the hand-over, not the user.
  bool handingOver_ = false;
  bool inHandOverWork_ = false;  // while the 15th tick shows the main window
  bool shownOnce_ = false;
  bool closed_ = false;
};

}  // namespace ui
