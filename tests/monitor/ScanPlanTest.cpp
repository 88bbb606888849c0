// "自动查找" uses the auto-detection engine's ports, speeds, probe and waits.
#include <gtest/gtest.h>

#include "autodetect/AutoFind.h"
#include "autodetect/cAutoComm.h"
#include "monitor/PollWorker.h"
#include "tests/support/ManualClock.h"

namespace {

TEST(ScanPlan, SameSpeedsProbeAndPortsAsTheEngine) {
  testsupport::ManualClock clock;
  cAutoComm engine(clock);
  const std::vector<int> speeds(std::begin(monitor::kScanSpeeds), std::end(monitor::kScanSpeeds));
  EXPECT_EQ(speeds, std::vector<int>(engine.baudrateList().begin(), engine.baudrateList().end()));
  EXPECT_EQ(monitor::scanProbe(), autodetect::AutoFindFrontEnd::BuildProbe());
  EXPECT_EQ(monitor::kScanFirstPort, 1);
  EXPECT_EQ(monitor::kScanLastPort, cAutoComm::kLastPort);
}

TEST(ScanPlan, WaitIsTheEnginesUnlessTheLineNeedsLonger) {
  for (int baud : monitor::kScanSpeeds) {
    SCOPED_TRACE(baud);
    const int engine = cAutoComm::ProbeWaitMs(8, baud);
    // Request and 15-byte answer on the line, plus 50 ms for the module.
    const int line = static_cast<int>((8 + 15) * 10 * 1000 / baud) + 50;
    EXPECT_EQ(monitor::probeWaitMs(baud), std::max(engine, line));
    EXPECT_GE(monitor::probeWaitMs(baud), engine);
  }
  EXPECT_EQ(monitor::probeWaitMs(300), 1200);
  EXPECT_EQ(monitor::probeWaitMs(9600), 100);
}

}  // namespace
