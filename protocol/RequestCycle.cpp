#include "protocol/RequestCycle.h"

#include "codec/RegisterMap.h"
#include "protocol/CommandTable.h"
#include "protocol/Messages.h"
#include "protocol/NumberInput.h"
#include "protocol/ReplyDecoding.h"

namespace protocol {

namespace {
constexpr std::string_view kMonitor = "txtMonitor";
constexpr std::string_view kChannelList = "CHx";
constexpr std::string_view kBusSpeedList = "bt";
constexpr int kBusSpeed43000 = 8;
constexpr int kBusSpeed9600 = 5;
constexpr int kResponseMs = 300;

QString HexText(const Module1::ByteArray& bytes) {
  return QString::fromStdString(Module1::GetHEXString(bytes));
}

bool IsException(const Module1::ByteArray& frame) { return frame.size() >= 2 && (frame[1] & 0x80) != 0; }
}  // namespace

RequestCycle::RequestCycle(platform::Controls& controls, platform::MessageBoxes& boxes, QString appTitle,
                           cComm& comm, platform::WindowTimer& timer1, QObject* parent)
    : QObject(parent), controls_(controls), boxes_(boxes), appTitle_(std::move(appTitle)), comm_(comm),
      timer1_(timer1) {
  timer1_.setEnabled(false);
  timer1_.setInterval(kResponseMs);
  connect(&comm_, &cComm::OnComm, this, &RequestCycle::oComm_OnComm, Qt::DirectConnection);
  connect(&timer1_, &platform::WindowTimer::tick, this, &RequestCycle::Timer1Tick, Qt::DirectConnection);
}

void RequestCycle::SendCommand(std::string_view commandText) {
  Module1::ByteArray bytes;
  if (!Module1::GetByteArrForHexString(commandText, " ", bytes)) return;  // never built by the buttons
  const Module1::ByteArray frame = Module1::WithCRC(std::move(bytes));
  if (!comm_.PortOpen()) {
    ShowMessage(Messages::PortClosed(), platform::MessageIcon::Information);
    return;
  }
  comm_.SendData(frame);
  if (AllowMonitor) AppendMonitor(Messages::SentLabel() + QStringLiteral("\r\n") + HexText(frame));
}

void RequestCycle::AppendMonitor(const QString& text) {
  // Appending keeps a long session's cost per line constant.
  controls_.appendText(kMonitor, text + QStringLiteral("\r\n"));
}

void RequestCycle::oComm_OnComm() {
  if (RequestKind == -1) {
    // Nobody takes bytes now, and a full buffer would stop the poll for good.
    if (comm_.DataLen() >= cComm::kRecvBufferSize) comm_.GetData();
    return;
  }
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
  Decode();
  if (!AllowMonitor) return;
  AppendMonitor(Messages::ReceivedLabel() + QStringLiteral("\r\n") + HexText(RecvFrame));
  // Station, function | 80, exception code, CRC.
  if (RecvFrame.size() == 5 && IsException(RecvFrame)) AppendMonitor(Messages::ExceptionCode(RecvFrame[2]));
}

void RequestCycle::Decode() {
  const DecodeRow* row = FindDecoding(RequestKind);
  if (!row) return;
  if (RecvFrame.size() < static_cast<size_t>(BytesNeeded(row->shown))) return;
  // An exception reply holds no register value; the field stays as the read left it.
  if (IsException(RecvFrame)) return;

  const Module1::ByteArray& f = RecvFrame;
  const int unsignedValue = f[3] * 256 + f[4];
  float signedValue = 0;
  byte_to_Integer(signedValue, f[3], f[4]);
  const int tenths = static_cast<int>(signedValue);

  switch (row->shown) {
    case Shown::Temperature:
      controls_.setText(row->target, tenths == RegisterMap::kFaultTemperature ? QStringLiteral("错误")
                                                                               : TenthsText(tenths));
      break;
    case Shown::Tenths:
      controls_.setText(row->target, TenthsText(tenths));
      break;
    case Shown::Unsigned:
      controls_.setText(row->target, QString::number(unsignedValue));
      break;
    case Shown::ListIndex:
    case Shown::TypeListIndex: {
      uint8_t index = f[4];
      if (row->shown == Shown::TypeListIndex && !type_to_ListIndex(f[4], index)) break;
      if (index >= controls_.listCount(row->target)) break;
      controls_.setListIndex(row->target, index);
      // The window routes bt's Click here too; a second pass finds nothing to do.
      if (row->target == kBusSpeedList) BusSpeedEvent();
      break;
    }
    case Shown::ResetEcho:
      if (f[4] == (RegisterMap::kResetValue >> 8) && f[5] == (RegisterMap::kResetValue & 0xFF))
        ShowMessage(Messages::ResetDone(), platform::MessageIcon::Information);
      break;
  }
}

void RequestCycle::ApplyEffects(const ButtonRow& row) {
  RequestKind = row.kind;
  switch (row.emptying) {
    case Emptying::Nothing:
      break;
    case Emptying::Blank:
      controls_.setText(row.field, QStringLiteral(" "));
      break;
    case Emptying::EmptyText:
      controls_.setText(row.field, QString());
      break;
    case Emptying::NoSelection:
      controls_.setListIndex(row.field, -1);
      break;
  }
}

void RequestCycle::ShowMessage(const QString& text, platform::MessageIcon icon) {
  boxes_.show(text, appTitle_, icon);
}

void RequestCycle::ShowBadNumber(std::string_view box, NumberRule rule) {
  ShowMessage(Messages::BadNumber(FieldLabel(box), LimitsOf(rule).rangeText), platform::MessageIcon::Warning);
}

bool RequestCycle::PressButton(std::string_view button) {
  const ButtonRow* row = FindButton(button);
  if (!row) return false;
  if (row->timing == Timing::Before) ApplyEffects(*row);

  int channel = 0;
  if (row->needsChannel) {
    channel = controls_.listIndex(kChannelList);
    if (channel < 0 || channel >= RegisterMap::kChannels) {
      ShowMessage(Messages::ChooseChannel(), platform::MessageIcon::Information);
      return true;
    }
  }
  if (!row->needsList.empty() && controls_.listIndex(row->needsList) < 0) {
    ShowMessage(row->listMessage(), platform::MessageIcon::Information);
    return true;
  }

  const NumberLimits stationLimits = LimitsOf(NumberRule::Signed32);
  const auto station = ParseRounded(controls_.text(kStationBox), 1.0, stationLimits.lo, stationLimits.hi);
  if (!station) {
    ShowBadNumber(kStationBox, NumberRule::Signed32);
    return true;
  }

  uint16_t value = 1;  // register count of a read
  switch (row->value) {
    case ValueFrom::Count:
      break;
    case ValueFrom::Fixed:
      value = row->fixedValue;
      break;
    case ValueFrom::ListIndex:
    case ValueFrom::TypeCode: {
      // Even if the window missed a Click, bt never sends the 43000 code.
      if (row->valueControl == kBusSpeedList) BusSpeedEvent();
      const int index = controls_.listIndex(row->valueControl);
      if (index < 0 || index > 0xFF) return true;  // the list check above stops this first
      uint8_t code = static_cast<uint8_t>(index);
      if (row->value == ValueFrom::TypeCode) {
        code = 0;
        ListIndex_to_type(static_cast<uint8_t>(index), code);
      }
      value = code;
      break;
    }
    case ValueFrom::Number: {
      const NumberLimits limits = LimitsOf(row->rule);
      const auto v = ParseRounded(controls_.text(row->valueControl), limits.scale, limits.lo, limits.hi);
      if (!v) {
        ShowBadNumber(row->valueControl, row->rule);
        return true;
      }
      value = EncodeValue(row->rule, *v);
      break;
    }
  }

  if (row->timing == Timing::After) ApplyEffects(*row);

  const uint16_t reg = static_cast<uint16_t>(row->reg + (row->needsChannel ? channel : 0));
  Module1::ByteArray bytes;
  bytes.reserve(7 + 2 * RegisterMap::kChannels);
  bytes.push_back(static_cast<uint8_t>(*station));
  bytes.push_back(static_cast<uint8_t>(row->function));
  bytes.push_back(static_cast<uint8_t>(reg >> 8));
  bytes.push_back(static_cast<uint8_t>(reg & 0xFF));
  if (row->function == Function::WriteAll) {
    bytes.push_back(0x00);  // quantity, then byte count
    bytes.push_back(RegisterMap::kChannels);
    bytes.push_back(2 * RegisterMap::kChannels);
    for (int i = 0; i < RegisterMap::kChannels; ++i) {
      bytes.push_back(static_cast<uint8_t>(value >> 8));
      bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    }
  } else {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
  }
  SendCommand(Module1::GetHEXString(bytes));
  return true;
}

void RequestCycle::BusSpeedEvent() {
  if (controls_.listIndex(kBusSpeedList) == kBusSpeed43000) controls_.setListIndex(kBusSpeedList, kBusSpeed9600);
}

const std::vector<std::string_view>& ButtonNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const ButtonRow& row : ButtonTable()) v.push_back(row.name);
    return v;
  }();
  return names;
}

}  // namespace protocol
