#include "protocol/RequestCycle.h"

#include <algorithm>

namespace protocol {

RequestCycle::RequestCycle(platform::Controls& controls, platform::MessageBoxes& boxes, QString appTitle,
                           cComm& comm, platform::WindowTimer& timer1, QObject* parent)
    : QObject(parent), controls_(controls), boxes_(boxes), appTitle_(std::move(appTitle)), comm_(comm),
      timer1_(timer1) {
  timer1_.setEnabled(false);
  timer1_.setInterval(300);
  connect(&comm_, &cComm::OnComm, this, &RequestCycle::oComm_OnComm, Qt::DirectConnection);
  connect(&timer1_, &platform::WindowTimer::tick, this, &RequestCycle::Timer1Tick, Qt::DirectConnection);
}

void RequestCycle::SendCommand(std::string_view commandText) {
  Module1::ByteArray bytes;
  if (!Module1::GetByteArrForHexString(commandText, " ", bytes)) return;
  Module1::ByteArray frame = Module1::WithCRC(std::move(bytes));
  if (!comm_.PortOpen()) {
    boxes_.show(QStringLiteral("串口未打开!"), appTitle_, platform::MessageIcon::Information);
    return;
  }
  comm_.SendData(frame);
  if (AllowMonitor)
    AppendMonitor(QStringLiteral("发送: \r\n") + QString::fromStdString(Module1::GetHEXString(frame)));
}

void RequestCycle::AppendMonitor(const QString& text) {
  controls_.appendText("txtMonitor", text + QStringLiteral("\r\n"));
}

void RequestCycle::oComm_OnComm() {
  if (RequestKind == -1) return;
  timer1_.setEnabled(false);
  timer1_.setEnabled(true);
}

void RequestCycle::Timer1Tick() {
  timer1_.setEnabled(false);
  if (RequestKind != -1) HandleResponse();
}

void RequestCycle::HandleResponse() {
  if (RequestKind == -1) return;
  RecvFrame = comm_.GetData();
  if (RecvFrame.size() < 2) return;
  if (!Module1::CheckCRC(RecvFrame, static_cast<int>(RecvFrame.size()))) return;
  if (AllowMonitor)
    AppendMonitor(QStringLiteral("接收: \r\n") + QString::fromStdString(Module1::GetHEXString(RecvFrame)));
}

bool RequestCycle::PressButton(std::string_view button) {
  const auto& names = ButtonNames();
  return std::find(names.begin(), names.end(), button) != names.end();
}

void RequestCycle::BusSpeedEvent() {
  if (controls_.listIndex("bt") == 8) controls_.setListIndex("bt", 5);
}

const std::vector<std::string_view>& ButtonNames() {
  static const std::vector<std::string_view> names = {
      "Command8",  "Command9",  "B_read",    "Command2",  "Command11", "Command25", "Command20",
      "Command7",  "Command27", "Command15", "Command58", "Command65", "Command57", "Command59",
      "Command83", "Command60", "Command64", "Command6",  "Command21", "Command16", "Command17",
      "Command26", "Command12", "Command10", "Command13", "B_set",     "Command14", "Command3"};
  return names;
}

}  // namespace protocol
