#pragma once
#include <QObject>
#include <QString>
#include <cstdint>

#include "platform/Controls.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "serial/cComm.h"

class cAutoComm;

namespace autodetect {

// What the front end needs of the window beyond its controls.
class AutoFindHost {
 public:
  virtual ~AutoFindHost() = default;
  virtual void AppendMonitor(const QString& text) = 0;
  virtual void SetRequestKind(int32_t kind) = 0;
};

// The main window's side of auto-detection: the click of Command1 and the
// handlers of the engine's four events.
class AutoFindFrontEnd : public QObject {
  Q_OBJECT
 public:
  // engineTimer: the timer lent to each engine (a timer of its own, not Timer1).
  AutoFindFrontEnd(platform::Controls& controls, AutoFindHost& host, platform::EventPump& pump,
                   platform::WindowTimer& engineTimer, QObject* parent = nullptr);
  ~AutoFindFrontEnd() override;

  void CreateIdleEngine();  // at window load, before oComm exists
  void SetComm(cComm* comm);
  void ReleaseEngine();     // at window unload, before oComm is released
  void Command1_Click();
  cAutoComm* oAC() const;
};

}  // namespace autodetect
