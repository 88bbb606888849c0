// The request cycle against the virtual module over a pty with faults drawn
// at random, and a receive buffer flooded past its size. Manual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "tests/hardening/NoisyLine.h"

namespace {

// Lets a run be repeated or varied from outside. Text that does not begin with a number gives seed
// 0, not the default.
uint32_t SeedFromEnv(uint32_t dflt) {
  const char* s = std::getenv("QV64K_SOAK_SEED");
  return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : dflt;
}

std::string Failures(const hardening::SoakStats& s) {
  std::string out;
  for (const auto& f : s.failures) out += f + "\n";
  return out;
}

TEST(NoisyLine, EveryGoodReplyIsDecodedAndNoBadOne) {
  hardening::NoisyLine::Options o;
  o.seed = SeedFromEnv(7);
  std::string error;
  auto rig = hardening::NoisyLine::create(o, error);
  ASSERT_TRUE(rig) << error;
  // The results are ignored because mismatches adds them up. A completed cycle moves the clock at
  // least 1000 ms, so the tick count wraps after some 20 of the 300. At the default 0.08 about 24
  // cycles go unanswered, so a zero count below points to faults not being drawn.
  for (int i = 0; i < 300; ++i) rig->runCycle();
  const hardening::SoakStats& s = rig->stats();
  std::cout << "seed " << o.seed << ": " << s.cycles << " cycles, " << s.replies << " replies, " << s.noAnswer
            << " unanswered, " << s.badCrc << " bad CRC, " << s.garbage << " with garbage, splits "
            << s.splitOneBurst << "/" << s.splitOneTake << "/" << s.splitTwoTakes << ", " << s.framesTaken
            << " frames taken: " << s.goodFrames << " good, " << s.badFrames << " bad, " << s.decoded
            << " decoded (" << s.fieldChanged << " changed the field)\n";
  EXPECT_EQ(s.mismatches, 0u) << Failures(s);
  // Every kind of fault came up, and so did clean replies.
  EXPECT_GT(s.noAnswer, 0u);
  EXPECT_GT(s.badCrc, 0u);
  EXPECT_GT(s.garbage, 0u);
  EXPECT_GT(s.splitOneBurst, 0u);
  EXPECT_GT(s.splitOneTake, 0u);
  EXPECT_GT(s.splitTwoTakes, 0u);
  EXPECT_GT(s.badFrames, 0u);
  // Holds only if every cycle with a good frame also passed all its checks.
  EXPECT_EQ(s.decoded, s.goodFrames);
  EXPECT_GT(s.fieldChanged, s.cycles / 3);
}

// The parameter is the number of noise bytes.
class Flood : public ::testing::TestWithParam<size_t> {};

TEST_P(Flood, PastTheReceiveBufferNothingIsLostAndTheNextReplyDecodes) {
  hardening::NoisyLine::Options clean;
  // With the faults off, every cycle must bring exactly one good frame.
  clean.pNoAnswer = clean.pBadCrc = clean.pGarbage = clean.pSplit = 0;
  std::string error;
  auto rig = hardening::NoisyLine::create(clean, error);
  ASSERT_TRUE(rig) << error;
  // Shows that the rig works before the flood, so a later failure can be put down to the noise.
  ASSERT_TRUE(rig->runCycle()) << Failures(rig->stats());
  std::string why;
  EXPECT_TRUE(rig->flood(GetParam(), why)) << why;
  std::cout << GetParam() << " bytes of noise taken in " << rig->floodTakes() << " takes\n";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rig->runCycle()) << Failures(rig->stats());
  // One cycle before the flood and five after it.
  EXPECT_EQ(rig->stats().decoded, 6u);
}

// The byte count serves as the test name.
INSTANTIATE_TEST_SUITE_P(Bytes, Flood, ::testing::Values(size_t{20481}, size_t{50000}),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
