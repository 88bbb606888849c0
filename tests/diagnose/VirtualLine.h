#pragma once
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "modbus/Framing.h"
#include "sim/Faults.h"
#include "sim/VirtualModule.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

namespace diagtest {

// Virtual modules on a fake port, on the manual clock: a request written
// at T is on the line until T plus its line time; each module's reply goes
// out after its 3.5 characters, byte by byte at its line speed, through the
// module's faults and the line's adapter (echo, latency timer), as the
// program's slave loop sends it.
struct LineFaults {
  sim::FaultPlan module;    // every station's
  bool echo = false;
  int latencyTimerMs = 0;
  // Another master: a request to `foreignStation` every `foreignEveryUs`.
  int64_t foreignEveryUs = 0;
  uint8_t foreignStation = 9;
};

class VirtualLine {
 public:
  VirtualLine(std::vector<uint16_t> stations, LineFaults faults, testsupport::ManualLineClock& clock)
      : faults_(std::move(faults)), clock_(clock) {
    layer.usable = {1};
    for (uint16_t s : stations) {
      sim::ModuleSettings m;
      m.comm.station = s;
      modules_.emplace(s, std::make_unique<sim::VirtualModule>(m, sim::VirtualModule::Options{}, clock.nowUs() / 1000));
    }
    comm_.station = stations.empty() ? 1 : stations.front();
    layer.onWrite = [this](int, const std::vector<uint8_t>& bytes) { heard(bytes); };
    if (faults_.foreignEveryUs > 0) scheduleForeign(clock.nowUs() + faults_.foreignEveryUs / 3);
  }
  testsupport::FakeSerialLayer layer;
  uint64_t replies() const { return replies_; }

 private:
  // Bytes released at one time arrive together, as one hand-over of the adapter.
  void deliver(int64_t atUs, const std::vector<uint8_t>& bytes) {
    const int64_t at = sim::adapterReleaseUs(atUs, faults_.latencyTimerMs);
    auto [it, isNew] = due_.try_emplace(at);
    it->second.insert(it->second.end(), bytes.begin(), bytes.end());
    if (!isNew) return;
    clock_.at(at, [this, at] {
      layer.feed(due_[at]);
      due_.erase(at);
    });
  }
  void heard(const std::vector<uint8_t>& request) {
    const int64_t charUs = sim::charTimeUs(comm_);
    const int64_t endUs = clock_.nowUs() + static_cast<int64_t>(request.size()) * charUs;
    if (faults_.echo) deliver(endUs, request);
    if (request.size() < 4 || !modbus::crcOk(request)) return;
    const auto m = modules_.find(request[0]);
    if (m == modules_.end()) return;
    const sim::Outcome o = m->second->handle(request, endUs / 1000);
    if (o.kind == sim::Outcome::Kind::Ignored) return;
    const sim::ReplyPlan plan = sim::planReply(o.reply, faults_.module, ++replies_, rng_, charUs, true);
    const int64_t base = endUs + sim::frameSilenceUs(comm_);
    for (const sim::Chunk& c : plan.chunks) deliver(base + c.atUs, c.bytes);
    m->second->commit(o, endUs / 1000);
  }
  void scheduleForeign(int64_t atUs) {
    // Bounded: a test runs for seconds of its clock, never for an hour.
    if (atUs > startUs_ + 3'600'000'000LL) return;
    clock_.at(atUs, [this, atUs] {
      layer.feed(modbus::readRequest(faults_.foreignStation, 0x28, 16));
      scheduleForeign(atUs + faults_.foreignEveryUs);
    });
  }

  LineFaults faults_;
  testsupport::ManualLineClock& clock_;
  int64_t startUs_ = clock_.nowUs();
  sim::CommSettings comm_;
  std::map<uint16_t, std::unique_ptr<sim::VirtualModule>> modules_;
  std::map<int64_t, std::vector<uint8_t>> due_;
  std::mt19937 rng_{7};
  uint64_t replies_ = 0;
};

}  // namespace diagtest
