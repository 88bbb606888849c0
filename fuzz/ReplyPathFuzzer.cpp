// The reply path: bytes from the line through cComm's poll, the response
// timer, the CRC test and the decoding of every RequestKind, checked after
// each handling against what the reply must do to the window's fields.
//
// Input: episodes of [kind selector][flags][length][length payload bytes].
// flags bit 0: append the payload's CRC, so that most frames pass the test;
// bits 1 and 3 both: repeat the payload past the 20480-byte receive buffer
// (once per input, as it is costly); bit 2: empty the fields first, as a
// read button does; bit 3 alone: the next episode starts at once, while
// this reply may still be on its way (a button pressed in between);
// bits 4-5: bursts the payload is split into; bits 6-7: gap between bursts.
#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/Module1.h"
#include "fuzz/FuzzCheck.h"
#include "protocol/RequestCycle.h"
#include "serial/cComm.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Recorders.h"

using Module1::ByteArray;
using testsupport::FakeControls;

namespace {

constexpr int32_t kKinds[] = {-1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 30, 50, 51,
                              1, 11, 100, INT32_MIN, INT32_MAX};

enum class Shown { None, Temperature, Tenths, Unsigned, ListIndex, TypeListIndex, ResetEcho };
struct Decoding {
  Shown shown;
  const char* target;
};

Decoding decodingOf(int32_t kind) {
  switch (kind) {
    case 2: return {Shown::Temperature, "CH1"};
    case 3: return {Shown::Unsigned, "Array_Rp"};
    case 4: return {Shown::Unsigned, "Array_Bx"};
    case 5: return {Shown::Tenths, "just1"};
    case 6: return {Shown::Unsigned, "resistance"};
    case 7: return {Shown::ResetEcho, nullptr};
    case 8: return {Shown::Temperature, "NtcTemp"};
    case 9: return {Shown::Unsigned, "fhGPRSaddr"};
    case 10: return {Shown::ListIndex, "bt"};
    case 20: return {Shown::TypeListIndex, "Array_type_CH1"};
    case 21: return {Shown::TypeListIndex, "CH_EN"};
    case 30: return {Shown::Unsigned, "random_ID"};
    case 50: return {Shown::ListIndex, "usart_stop"};
    case 51: return {Shown::ListIndex, "usart_PS"};
    default: return {Shown::None, nullptr};
  }
}

// Device code to sensor list index.
int typeIndex(uint8_t code) {
  static const std::map<int, int> table = {{0, 0},   {1, 1},   {16, 2},  {17, 3},  {18, 4},
                                           {19, 5},  {20, 6},  {21, 7},  {22, 8},  {23, 9},
                                           {35, 10}, {30, 11}, {31, 12}, {11, 13}, {12, 14}};
  auto it = table.find(code);
  return it == table.end() ? -1 : it->second;
}

QString tenths(int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v / 10.0);
  std::string s = buf;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return QString::fromStdString(s);
}

uint16_t crcOf(const uint8_t* d, size_t n) {
  uint16_t r = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    r ^= d[i];
    for (int k = 0; k < 8; ++k) r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0xA001) : static_cast<uint16_t>(r >> 1);
  }
  return r;
}

struct Rig {
  testsupport::ManualClock clock{0xFFFFF000u};  // the tick count wraps during the run
  std::unique_ptr<testsupport::ManualTimer> pollTimer = clock.createTimer();
  std::unique_ptr<testsupport::ManualTimer> timer1 = clock.createTimer();
  testsupport::FakeSerialLayer sio;
  FakeControls controls;
  testsupport::RecordingMessageBoxes boxes;
  std::unique_ptr<cComm> comm;
  std::unique_ptr<protocol::RequestCycle> cycle;

  ByteArray fed;      // every byte handed to the line, in order
  int handlings = 0;

  // State just before a tick of Timer1.
  std::map<std::string, FakeControls::Control, std::less<>> before;
  int32_t kindBefore = 0;
  size_t boxesBefore = 0;
  size_t bufferedBefore = 0;
  QString monitorAtBox;  // the monitor while the last message box was open

  Rig() {
    // The window routes bt's Click to the bus-speed rule.
    controls.addRequestCycleControls([this] { cycle->BusSpeedEvent(); }, QStringLiteral(" "));

    boxes.onShow = [this](const testsupport::MessageCall&) { monitorAtBox = controls.text("txtMonitor"); };
    sio.usable = {1};
    comm = std::make_unique<cComm>(sio, clock);
    comm->InitObject(pollTimer.get());
    // Watchers around the cycle's own tick handler: connected before and after it.
    QObject::connect(timer1.get(), &platform::WindowTimer::tick, [this] { snapshot(); });
    cycle = std::make_unique<protocol::RequestCycle>(controls, boxes, QStringLiteral("qv64k"), *comm, *timer1);
    QObject::connect(timer1.get(), &platform::WindowTimer::tick, [this] { verify(); });
    FUZZ_CHECK(comm->OpenComm(1, 9600, 0, 0) == 0);
  }

  size_t handedOut() const { return fed.size() - sio.pendingBytes(); }

  void snapshot() {
    before = controls.controls;
    kindBefore = cycle->RequestKind;
    boxesBefore = boxes.shown.size();
    bufferedBefore = static_cast<size_t>(comm->DataLen());
    FUZZ_CHECK(bufferedBefore <= handedOut());
  }

  void expectUnchangedExcept(const char* a, const char* b) {
    for (const auto& [name, c] : controls.controls) {
      if ((a && name == a) || (b && name == b)) continue;
      const auto& o = before.at(name);
      FUZZ_CHECK(c.text == o.text);
      FUZZ_CHECK(c.index == o.index);
    }
  }

  void verify() {
    FUZZ_CHECK(cycle->RequestKind == kindBefore);  // decoding never changes it
    if (kindBefore == -1) {
      expectUnchangedExcept(nullptr, nullptr);
      FUZZ_CHECK(boxes.shown.size() == boxesBefore);
      FUZZ_CHECK(comm->DataLen() == static_cast<int32_t>(bufferedBefore));
      return;
    }
    ++handlings;
    const ByteArray& f = cycle->RecvFrame;
    FUZZ_CHECK(comm->DataLen() == 0);
    if (bufferedBefore == 0) {
      FUZZ_CHECK(f.size() == 1);  // an empty take holds one stale element
    } else {
      // The newest bytes read from the line, in order, none lost or doubled.
      FUZZ_CHECK(f.size() == bufferedBefore);
      FUZZ_CHECK(std::equal(f.begin(), f.end(), fed.begin() + static_cast<std::ptrdiff_t>(handedOut() - f.size())));
    }
    const bool good = f.size() >= 3 && crcOf(f.data(), f.size() - 2) == (f[f.size() - 2] | f[f.size() - 1] << 8);
    if (!good) {
      expectUnchangedExcept(nullptr, nullptr);
      FUZZ_CHECK(boxes.shown.size() == boxesBefore);
      return;
    }
    const Decoding d = decodingOf(kindBefore);
    expectUnchangedExcept("txtMonitor", d.target);

    // The monitor gains the received frame, and a note for an exception reply.
    const bool exception = (f[1] & 0x80) != 0;
    QString log = QStringLiteral("接收: \r\n") + QString::fromStdString(Module1::GetHEXString(f)) +
                  QStringLiteral("\r\n");
    if (f.size() == 5 && exception)
      log += QStringLiteral("异常码: ") + QStringLiteral("%1").arg(f[2], 2, 16, QLatin1Char('0')).toUpper() +
             QStringLiteral("\r\n");
    FUZZ_CHECK(controls.controls.at("txtMonitor").text == before.at("txtMonitor").text + log);

    const size_t need = d.shown == Shown::ResetEcho ? 6 : 5;
    const bool decodes = d.shown != Shown::None && f.size() >= need && !exception;
    const size_t boxesNow = boxes.shown.size();
    if (d.shown == Shown::ResetEcho && decodes && f[4] == 0x5A && f[5] == 0xA5) {
      FUZZ_CHECK(boxesNow == boxesBefore + 1);
      FUZZ_CHECK(boxes.shown.back().text == QStringLiteral("复位成功"));
      FUZZ_CHECK(monitorAtBox == before.at("txtMonitor").text);  // logged only once the box is closed
    } else {
      FUZZ_CHECK(boxesNow == boxesBefore);
    }
    if (!d.target) return;
    const auto& now = controls.controls.at(d.target);
    const auto& old = before.at(d.target);
    if (!decodes) {
      FUZZ_CHECK(now.text == old.text && now.index == old.index);
      return;
    }
    int x = f[3] * 256 + f[4];
    const int s = x > 32767 ? x - 65536 : x;
    switch (d.shown) {
      case Shown::Temperature:
        FUZZ_CHECK(now.text == (s == -2048 ? QStringLiteral("错误") : tenths(s)));
        break;
      case Shown::Tenths:
        FUZZ_CHECK(now.text == tenths(s));
        break;
      case Shown::Unsigned:
        FUZZ_CHECK(now.text == QString::number(x));
        break;
      case Shown::ListIndex:
      case Shown::TypeListIndex: {
        int index = d.shown == Shown::ListIndex ? f[4] : typeIndex(f[4]);
        if (index < 0 || index >= static_cast<int>(now.items.size())) index = old.index;
        if (std::string_view(d.target) == "bt" && index == 8) index = 5;  // never rests on 43000
        FUZZ_CHECK(now.index == index);
        break;
      }
      default:
        break;
    }
  }

  // Lets the line drain and the response timer run out.
  void settle(bool mustDrain) {
    sio.clearCalls();  // the fake's call log only costs time here
    for (int i = 0; i < 120 && sio.pendingBytes() > 0; ++i) clock.advance(50);
    if (mustDrain) FUZZ_CHECK(sio.pendingBytes() == 0);
    clock.advance(600);
    if (mustDrain) {
      FUZZ_CHECK(!timer1->enabled());
      FUZZ_CHECK(comm->DataLen() == 0);  // every byte was taken
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig rig;
  size_t pos = 0;
  bool repeated = false;
  for (int episode = 0; episode < 16 && pos + 3 <= size; ++episode) {
    const int32_t kind = kKinds[data[pos] % std::size(kKinds)];
    const uint8_t flags = data[pos + 1];
    const size_t len = std::min<size_t>(data[pos + 2], size - pos - 3);
    ByteArray payload(data + pos + 3, data + pos + 3 + len);
    pos += 3 + len;

    if ((flags & 1) && !payload.empty()) payload = Module1::WithCRC(std::move(payload));
    if ((flags & 0x0A) == 0x0A && !repeated && !payload.empty()) {
      repeated = true;
      const ByteArray one = payload;
      while (payload.size() <= static_cast<size_t>(cComm::kRecvBufferSize)) payload.insert(payload.end(), one.begin(), one.end());
    }
    rig.cycle->RequestKind = kind;
    if (flags & 4) {
      const Decoding d = decodingOf(kind);
      if (d.target) {
        auto& c = rig.controls.controls.at(d.target);
        if (c.isList) c.index = -1;
        else c.text = QStringLiteral(" ");
      }
    }
    const size_t bursts = 1 + ((flags >> 4) & 3);
    const uint64_t gap = 70u * (flags >> 6);
    const size_t step = (payload.size() + bursts - 1) / bursts;
    for (size_t at = 0; at < payload.size(); at += step) {
      const size_t n = std::min(step, payload.size() - at);
      const ByteArray part(payload.begin() + static_cast<std::ptrdiff_t>(at),
                           payload.begin() + static_cast<std::ptrdiff_t>(at + n));
      rig.sio.feed(part);
      rig.fed.insert(rig.fed.end(), part.begin(), part.end());
      rig.clock.advance(gap);
    }
    if ((flags & 0x0A) != 0x08) rig.settle(kind != -1 && !payload.empty());
  }
  rig.settle(false);
  return 0;
}
