// Tiles and statistics on the manual clock.
#include <gtest/gtest.h>

#include "monitor/LiveBoard.h"
#include "tests/support/ManualClock.h"

namespace {

using monitor::LiveBoard;
using monitor::TickUnwrapper;
using monitor::TileState;
using module::Temperature;

std::array<Temperature, 16> Temps(int16_t base) {
  std::array<Temperature, 16> t{};
  for (int i = 0; i < 16; ++i) t[static_cast<size_t>(i)].tenths = static_cast<int16_t>(base + i);
  return t;
}

struct Board : ::testing::Test {
  // Starts just below the wrap of the tick count.
  testsupport::ManualClock clock{0xFFFFFFFFu - 2500};
  TickUnwrapper unwrap;
  LiveBoard board;
  int64_t now() { return unwrap(clock.now()); }
};

TEST_F(Board, StatesFollowValuesFaultsEnablesAndAge) {
  board.setStaleAfterMs(3000);  // three periods of 1 s
  std::array<uint16_t, 16> types{};
  std::array<bool, 16> on{};
  on.fill(true);
  on[6] = false;
  board.setSetup(types, on);
  EXPECT_EQ(board.tile(0, now()).state, TileState::NoData);
  EXPECT_EQ(board.tile(6, now()).state, TileState::Disabled);

  auto t = Temps(200);
  t[4].tenths = module::kFaultTemperature;
  board.addCycle(now(), t);
  EXPECT_EQ(board.tile(0, now()).state, TileState::Value);
  EXPECT_EQ(board.tile(0, now()).tenths, 200);
  EXPECT_EQ(board.tile(4, now()).state, TileState::Fault);
  EXPECT_EQ(board.tile(6, now()).state, TileState::Disabled);

  clock.advance(3000);  // across the wrap; exactly three periods: still fresh
  EXPECT_EQ(board.tile(0, now()).state, TileState::Value);
  clock.advance(1);
  EXPECT_EQ(board.tile(0, now()).state, TileState::Stale);
  EXPECT_EQ(board.tile(0, now()).tenths, 200);  // the old value is still shown
  board.addFailure(now());
  EXPECT_EQ(board.tile(0, now()).state, TileState::Stale);
  board.addCycle(now(), Temps(210));
  EXPECT_EQ(board.tile(0, now()).state, TileState::Value);
  EXPECT_EQ(board.failedCycles(), 1u);
  EXPECT_EQ(board.goodCycles(), 2u);
}

// A reading carries the enables it was read with: before any setup came (a
// station of a bus read before its setup) and when a channel is switched off
// or on later, the reading's enables decide the state and the extremes.
TEST_F(Board, EachReadingsEnablesDecideOffAndKeepItsRegisterOutOfTheExtremes) {
  std::array<bool, 16> on{};
  on.fill(true);
  on[1] = false;
  auto zeros = Temps(0);  // a switched-off channel's register reads 0
  board.addCycle(now(), zeros, on);
  EXPECT_EQ(board.tile(1, now()).state, TileState::Disabled);
  EXPECT_FALSE(board.tile(1, now()).minTenths.has_value());
  EXPECT_EQ(board.tile(0, now()).minTenths, 0);
  clock.advance(100);
  on[1] = true;  // switched on: its readings count from now
  board.addCycle(now(), Temps(250), on);
  EXPECT_EQ(board.tile(1, now()).state, TileState::Value);
  EXPECT_EQ(board.tile(1, now()).minTenths, 251);
  EXPECT_EQ(board.tile(1, now()).maxTenths, 251);
  clock.advance(100);
  on[1] = false;  // off again: no extremes shown while off
  board.addCycle(now(), zeros, on);
  EXPECT_EQ(board.tile(1, now()).state, TileState::Disabled);
  EXPECT_FALSE(board.tile(1, now()).maxTenths.has_value());
}

TEST_F(Board, MinimumAndMaximumSkipFaultsAndDisabledChannels) {
  std::array<uint16_t, 16> types{};
  std::array<bool, 16> on{};
  on.fill(true);
  on[3] = false;
  board.setSetup(types, on);
  board.addCycle(now(), Temps(100));
  clock.advance(100);
  auto t = Temps(-50);
  t[0].tenths = module::kFaultTemperature;
  board.addCycle(now(), t);
  clock.advance(100);
  board.addCycle(now(), Temps(300));
  const auto ch0 = board.tile(0, now());
  EXPECT_EQ(ch0.minTenths, 100);  // the fault is no minimum
  EXPECT_EQ(ch0.maxTenths, 300);
  const auto ch1 = board.tile(1, now());
  EXPECT_EQ(ch1.minTenths, -49);
  EXPECT_EQ(ch1.maxTenths, 301);
  EXPECT_FALSE(board.tile(3, now()).minTenths.has_value());
  board.reset();
  EXPECT_FALSE(board.tile(1, now()).minTenths.has_value());
  EXPECT_EQ(board.tile(1, now()).state, TileState::NoData);
}

TEST_F(Board, RateIsCyclesPerSecondOverTheLastFiveSeconds) {
  EXPECT_EQ(board.rateHz(now()), 0.0);
  for (int i = 0; i < 50; ++i) {
    board.addCycle(now(), Temps(0));
    clock.advance(200);  // 5 per second
  }
  EXPECT_NEAR(board.rateHz(now()), 5.0, 0.3);
  // Failures do not count; the rate decays while nothing arrives.
  for (int i = 0; i < 10; ++i) {
    board.addFailure(now());
    clock.advance(200);
  }
  EXPECT_LT(board.rateHz(now()), 3.0);
  clock.advance(5000);
  EXPECT_EQ(board.rateHz(now()), 0.0);
}

// The window sleeps until this moment when no data comes: it must be the
// first tile's turn to go stale, and nothing once all are.
TEST_F(Board, NextStaleDeadlineIsTheOldestFreshValuesAndNoneWhenAllAreStale) {
  board.setStaleAfterMs(3000);
  EXPECT_FALSE(board.nextStaleMs(now()).has_value());  // nothing came yet
  board.addCycle(now(), Temps(200));
  const int64_t first = now();
  EXPECT_EQ(board.nextStaleMs(first), first + 3001);
  clock.advance(3001);
  EXPECT_EQ(board.tile(0, now()).state, TileState::Stale);
  // Only the rate's window is left to run out.
  EXPECT_EQ(board.nextStaleMs(now()), first + LiveBoard::kRateWindowMs + 1);
  clock.advance(LiveBoard::kRateWindowMs);
  EXPECT_FALSE(board.nextStaleMs(now()).has_value());
}

TEST_F(Board, ClearingKeepsTheValuesAndForgetsExtremesAndCycles) {
  board.addCycle(now(), Temps(200));
  board.addCycle(now(), Temps(100));
  board.resetSession();
  const auto t = board.tile(0, now());
  EXPECT_EQ(t.tenths, 100);
  EXPECT_FALSE(t.minTenths.has_value());
  EXPECT_EQ(board.goodCycles(), 0u);
  board.addCycle(now(), Temps(150));
  EXPECT_EQ(board.tile(0, now()).minTenths, 150);
}

TEST(TickUnwrapper, GrowsAcrossTheWrapAndTakesSmallStepsBack) {
  TickUnwrapper u;
  EXPECT_EQ(u(0xFFFFFF00u), 0);
  EXPECT_EQ(u(0x00000100u), 0x200);
  EXPECT_EQ(u(0x000000F0u), 0x1F0);  // stamped before the last read of the clock
  EXPECT_EQ(u(0x00001000u), 0x1100);
}

}  // namespace
