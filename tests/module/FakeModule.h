#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "modbus/Framing.h"
#include "tests/support/FakeSerialLayer.h"

namespace moduletest {

// Registers behind a fake serial layer, answering every request at once:
// 03, 06 and 10 hex; an unmapped register is exception 02; a register in
// `refuse` is exception 03; one in `sticky` echoes a write but keeps its
// value (what a read-back must catch). `silentAfterRefusal` makes it go
// quiet after its first refusal (a module lost mid-write); `alterRead` may
// change a read's registers before they are sent (a wrong answer).
class FakeModule {
 public:
  explicit FakeModule(testsupport::FakeSerialLayer& layer, uint8_t station = 1) : layer_(layer), station_(station) {
    layer_.onWrite = [this](int, const std::vector<uint8_t>& req) { answer(req); };
  }
  // For a test's own onWrite that answers some requests only.
  void answerFor(const std::vector<uint8_t>& req) { answer(req); }
  std::map<uint16_t, uint16_t> regs;
  std::set<uint16_t> sticky, refuse;
  std::vector<std::vector<uint8_t>> requests;
  bool silentAfterRefusal = false, silent = false;
  std::function<void(uint16_t start, std::vector<uint16_t>& values)> alterRead;
  // Answers at the station its register 0x1E holds once that is mapped.
  uint8_t station() const {
    auto it = regs.find(0x001E);
    return it == regs.end() ? station_ : static_cast<uint8_t>(it->second);
  }

  int count(uint8_t function) const {
    int n = 0;
    for (const auto& r : requests) n += r[1] == function;
    return n;
  }

 private:
  static uint16_t word(const std::vector<uint8_t>& b, size_t i) { return static_cast<uint16_t>(b[i] << 8 | b[i + 1]); }
  void reply(std::vector<uint8_t> b) {
    const uint16_t crc = modbus::crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    layer_.feed(b);
  }
  void exception(uint8_t fn, uint8_t code) {
    if (code == 3 && silentAfterRefusal) silent = true;
    reply({station(), static_cast<uint8_t>(fn | 0x80), code});
  }
  bool store(uint16_t a, uint16_t v) {
    if (!regs.count(a)) return false;
    if (!sticky.count(a)) regs[a] = v;
    return true;
  }
  void answer(const std::vector<uint8_t>& q) {
    requests.push_back(q);
    if (silent || (q[0] != station() && q[0] != 0)) return;
    const uint8_t fn = q[1];
    if (fn == 0x03) {
      const uint16_t start = word(q, 2), n = word(q, 4);
      std::vector<uint16_t> values;
      for (uint16_t i = 0; i < n; ++i) {
        auto it = regs.find(static_cast<uint16_t>(start + i));
        if (it == regs.end()) return exception(fn, 2);
        values.push_back(it->second);
      }
      if (alterRead) alterRead(start, values);
      std::vector<uint8_t> out{station(), fn, static_cast<uint8_t>(2 * n)};
      for (uint16_t v : values) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v & 0xFF));
      }
      return reply(out);
    }
    if (fn == 0x06) {
      const uint16_t a = word(q, 2);
      if (refuse.count(a)) return exception(fn, 3);
      if (!store(a, word(q, 4))) return exception(fn, 2);
      std::vector<uint8_t> echo(q.begin(), q.begin() + 6);
      echo[0] = q[0];
      return reply(echo);
    }
    if (fn == 0x10) {
      const uint16_t start = word(q, 2), n = word(q, 4);
      for (uint16_t i = 0; i < n; ++i) {
        const uint16_t a = static_cast<uint16_t>(start + i);
        if (!regs.count(a)) return exception(fn, 2);
        if (refuse.count(a)) return exception(fn, 3);
      }
      for (uint16_t i = 0; i < n; ++i) store(static_cast<uint16_t>(start + i), word(q, 7 + 2 * i));
      return reply({q.begin(), q.begin() + 6});
    }
    exception(fn, 1);
  }
  testsupport::FakeSerialLayer& layer_;
  uint8_t station_;
};

}  // namespace moduletest
