#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/Module1.h"
#include "platform/Controls.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "serial/cComm.h"

namespace protocol {

struct ButtonRow;
enum class NumberRule;

// The main window's request and response cycle, its read and set buttons and
// the decoding of replies. The window owns the controls; this object reads and
// writes them by name through `controls`.
class RequestCycle : public QObject {
  Q_OBJECT
 public:
  // Connects itself to comm.OnComm and timer1.tick; timer1 is set to 300 ms, disabled.
  RequestCycle(platform::Controls& controls, platform::MessageBoxes& boxes, QString appTitle,
               cComm& comm, platform::WindowTimer& timer1, QObject* parent = nullptr);

  void SendCommand(std::string_view commandText);
  void AppendMonitor(const QString& text);
  void oComm_OnComm();
  void Timer1Tick();
  void HandleResponse();

  // Runs the click handler of a read or set button; false when `button` is
  // not one of them.
  bool PressButton(std::string_view button);
  // The bus-speed rule, for Click, Change and Validate of `bt`.
  void BusSpeedEvent();

  int32_t RequestKind = 0;
  Module1::ByteArray RecvFrame;
  bool AllowMonitor = true;

 private:
  void ApplyEffects(const ButtonRow& row);
  void ShowMessage(const QString& text, platform::MessageIcon icon);
  void ShowBadNumber(std::string_view box, NumberRule rule);
  void Decode();

  platform::Controls& controls_;
  platform::MessageBoxes& boxes_;
  QString appTitle_;
  cComm& comm_;
  platform::WindowTimer& timer1_;
};

// Names of the 28 read and set buttons, for the window to wire.
const std::vector<std::string_view>& ButtonNames();

}  // namespace protocol
