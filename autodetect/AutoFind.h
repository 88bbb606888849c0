#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <vector>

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

  // The probe frame 00 03 00 00 00 05 and its CRC, as the click builds it.
  static std::vector<uint8_t> BuildProbe();

 private:
  void oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
  void oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
  void oAC_RecvData(cAutoComm* engine, std::vector<uint8_t>& outData, bool& isContinue);
  void oAC_AllOK();
  cAutoComm* NewEngine();
  // Lets go of the held engine; it is deleted later, never while it may
  // still be inside one of its own steps.
  void Retire();
  void PurgeRetired();

  platform::Controls& controls_;
  AutoFindHost& host_;
  platform::EventPump& pump_;
  platform::WindowTimer& engineTimer_;
  QPointer<cComm> comm_;
  cAutoComm* oAC_ = nullptr;
  std::vector<QPointer<cAutoComm>> retired_;
};

}  // namespace autodetect
