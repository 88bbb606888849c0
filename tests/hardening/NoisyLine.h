#pragma once
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/StoredSerialLayer.h"
#include "protocol/RequestCycle.h"
#include "serial/cComm.h"
#include "sim/Faults.h"
#include "sim/RtuParser.h"
#include "sim/VirtualModule.h"
#include "tests/hardening/PtyDevice.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Recorders.h"

namespace hardening {

// The oracle's CRC test, hex text and tenths, written apart from the tool's.
bool OracleGoodCrc(const std::vector<uint8_t>& frame);
QString OracleHex(const std::vector<uint8_t>& frame);
QString OracleTenths(int value);

struct SoakStats {
  uint64_t cycles = 0;
  uint64_t replies = 0;    // replies the module put on the line
  uint64_t noAnswer = 0, badCrc = 0, garbage = 0;
  uint64_t splitOneBurst = 0, splitOneTake = 0, splitTwoTakes = 0;
  uint64_t framesTaken = 0;  // what the tool took, by its silence rules
  uint64_t goodFrames = 0;   // of them with a correct CRC
  uint64_t badFrames = 0;
  uint64_t decoded = 0;      // good frames handled: logged and the field as expected
  uint64_t fieldChanged = 0;  // of them where the field differs from the emptied state
  uint64_t mismatches = 0;
  std::vector<std::string> failures;  // the first few, described
};

// The request cycle of the tool (cComm on the POSIX serial layer, RequestCycle
// with the window's controls faked) against the virtual module's register
// model over a real pty, with the module's faults drawn at random. Time is a
// ManualClock: the module's output is put on the line at chosen points of the
// tool's poll, so the oracle knows which bytes every take holds. The oracle
// (CRC, hex text, decoding) is written here on its own, from the protocol.
class NoisyLine {
 public:
  struct Options {
    uint32_t seed = 1;
    double pNoAnswer = 0.08;
    double pBadCrc = 0.15;
    double pGarbage = 0.15;
    double pSplit = 0.3;
  };
  static std::unique_ptr<NoisyLine> create(const Options& options, std::string& error);
  ~NoisyLine();

  // One request and whatever comes back; false when the tool did other than
  // the oracle says (described in stats().failures).
  bool runCycle();
  // Floods the line with `bytes` bytes of noise while the tool polls, then
  // checks that all of it was taken and dropped; false with `why` otherwise.
  bool flood(size_t bytes, std::string& why);

  const SoakStats& stats() const { return stats_; }
  // Time that has passed on the tool's manual clock.
  uint64_t clockMs() const { return clock_->elapsed(); }
  cComm& comm() { return *comm_; }
  protocol::RequestCycle& cycle() { return *cycle_; }
  testsupport::FakeControls& controls() { return controls_; }
  testsupport::RecordingMessageBoxes& boxes() { return boxes_; }
  // Takes with bytes during the last flood.
  size_t floodTakes() const { return floodTakes_; }

 private:
  NoisyLine() = default;
  void fail(const std::string& what);
  void advance(uint64_t ms);
  void changeModuleSettings(int64_t nowMs);
  bool deliver(const std::vector<uint8_t>& bytes);

  Options options_;
  std::mt19937 rng_;
  QTemporaryDir dir_;
  std::unique_ptr<PtyDevice> device_;
  testsupport::MemorySettingsStore store_;
  testsupport::RecordingMessageBoxes boxes_;
  testsupport::FakeControls controls_;
  std::unique_ptr<testsupport::ManualClock> clock_;
  std::unique_ptr<testsupport::ManualTimer> pollTimer_, timer1_;
  std::unique_ptr<platform::StoredSerialLayer> sio_;
  std::unique_ptr<cComm> comm_;
  std::unique_ptr<protocol::RequestCycle> cycle_;
  std::unique_ptr<sim::VirtualModule> module_;
  sim::RtuParser parser_;
  sim::FaultPlan faults_;
  uint64_t replyNo_ = 0;
  unsigned busSpeedTurn_ = 0;
  std::vector<uint8_t> lastSent_;
  int32_t pendingTake_ = 0;
  // What HandleResponse took (takes that held bytes), since the last clear.
  std::vector<std::vector<uint8_t>> taken_;
  size_t floodTakes_ = 0;
  SoakStats stats_;
};

}  // namespace hardening
