// The overview's words for a station's state and a channel's cell.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTableWidget>

#include "codec/SensorTypes.h"
#include "monitor/BusOverview.h"

using namespace monitor;

namespace {

// Checks the texts and column widths of the bus overview, from single cells up to the widget. The
// two text tests hand plain Tile and StationStatus values to free functions and compare the whole
// string returned, so they need no widget. The column test shows a real BusOverview, feeds
// readings into a LiveBoard and passes both to showStation. Time is a plain millisecond argument
// there, so values go stale and become fresh again without waiting.
TEST(BusOverviewText, CellsSayValueAndUnitFaultOffAndStale) {
  struct Case {
    TileState state;
    std::optional<int16_t> tenths;
    std::optional<uint16_t> type;
    const char* want;
  };
  // Values are in tenths: 235 reads 23.5, and -5 keeps its sign although its whole part is 0. The
  // last row has the state Stale, not Fault, so its fault word has to come from the value -2048
  // itself. A disabled channel shows its word even though it still has the value 230.
  const Case cases[] = {
      {TileState::NoData, std::nullopt, std::nullopt, "--"},
      {TileState::Value, 235, SensorTypes::PT100, "23.5°C"},
      {TileState::Value, -5, std::nullopt, "-0.5"},  // type not known: no unit
      {TileState::Value, 1000, SensorTypes::MV100, "100.0mV"},
      {TileState::Value, 1385, SensorTypes::RES, "138.5Ω"},
      {TileState::Fault, -2048, SensorTypes::K, "错误"},
      {TileState::Disabled, 230, SensorTypes::K, "关闭"},
      {TileState::Stale, 230, SensorTypes::K, "23.0°C *"},
      {TileState::Stale, -2048, SensorTypes::K, "错误 *"},
  };
  for (const Case& c : cases) {
    Tile t;
    t.state = c.state;
    t.tenths = c.tenths;
    t.typeCode = c.type;
    EXPECT_EQ(compactCellText(t).toStdString(), c.want);
  }
}

TEST(BusOverviewText, StateSaysSinceWhenAStationFails) {
  // One status is changed step by step, so each expectation also rests on the fields set further
  // up.
  StationStatus s;
  EXPECT_EQ(stationStateText(s), "--");
  s.polled = s.ok = true;
  EXPECT_EQ(stationStateText(s), QStringLiteral("正常"));
  // No start time is set yet, so the text is the exception code alone, without the part in
  // brackets.
  s.ok = false;
  s.error = modbus::makeError(modbus::Status::Exception, "x", 2);
  EXPECT_EQ(stationStateText(s), QStringLiteral("异常 02"));
  s.error = modbus::makeError(modbus::Status::NoAnswer, "x");
  // The string names no zone, so Qt takes it as local time. The expected 09:15:02 therefore holds
  // in whatever zone the test runs.
  const QDateTime at = QDateTime::fromString("2026-12-31T09:15:02", Qt::ISODate);
  s.failingSinceEpochMs = at.toMSecsSinceEpoch();
  EXPECT_EQ(stationStateText(s), QStringLiteral("无应答 (自 09:15:02)"));
  // Only the error is replaced; the start time stays, and so does the bracketed part.
  s.error = modbus::makeError(modbus::Status::WrongStation, "x");
  EXPECT_EQ(stationStateText(s), QStringLiteral("应答错误 (自 09:15:02)"));
}

// The columns follow their texts as the view itself would size them to the
// contents, wider for a longer text and narrower again after it.
TEST(BusOverviewColumns, FitTheirWidestTextBothWays) {
  BusOverview o;
  o.resize(1100, 400);
  o.show();
  o.setStations({1, 2, 17});
  o.setChosen(2);
  LiveBoard board;
  // With a limit of 3000 ms, the cycle added at 0 is fresh when shown at 100 and stale at 5000.
  // The one added at 5000 is 100 ms old at 5100, so fresh again.
  board.setStaleAfterMs(3000);
  module::Identity id;
  id.model = "QV64K/P";
  board.setIdentity(id);
  std::array<module::Temperature, 16> temps{};
  std::array<bool, 16> on{};
  for (size_t ch = 0; ch < temps.size(); ++ch) {
    // CH4 gets -199.9, far longer than the 0.0 to 7.5 of the others, so its column is the one
    // measured below.
    temps[ch].tenths = static_cast<int16_t>(ch == 3 ? -1999 : 5 * static_cast<int>(ch));
    on[ch] = true;
  }
  board.addCycle(0, temps, on);
  StationStatus ok;
  ok.polled = ok.ok = true;
  StationStatus failing;
  failing.polled = true;
  failing.error = modbus::makeError(modbus::Status::NoAnswer, "x");
  failing.failingSinceEpochMs = 0;
  QTableWidget* t = o.table();
  auto expectFitted = [&](const char* when) {
    std::vector<int> shown;
    // All widths are copied before the first resize, because resizeColumnToContents overwrites the
    // width it is compared with.
    for (int col = 0; col < BusOverview::kColumns; ++col) shown.push_back(t->columnWidth(col));
    for (int col = 0; col < BusOverview::kColumns; ++col) {
      t->resizeColumnToContents(col);
      EXPECT_EQ(shown[static_cast<size_t>(col)], t->columnWidth(col)) << when << ", column " << col;
    }
  };
  expectFitted("before any reading");
  o.showStation(2, board, failing, 100);
  o.showStation(17, board, ok, 100);
  expectFitted("values and a failing station");
  const int stateWide = t->columnWidth(2), channelWide = t->columnWidth(BusOverview::kFirstChannelColumn + 3);
  o.showStation(2, board, ok, 5000);  // stale
  o.showStation(17, board, ok, 5000);
  expectFitted("stale values");
  EXPECT_GT(t->columnWidth(BusOverview::kFirstChannelColumn + 3), channelWide);  // " *" added
  EXPECT_LT(t->columnWidth(2), stateWide);  // "正常" only
  board.addCycle(5000, temps, on);
  o.showStation(2, board, ok, 5100);
  o.showStation(17, board, ok, 5100);
  expectFitted("fresh again");
  // The temperatures are the same as in the first cycle, so the width has to return to exactly the
  // earlier figure, not merely shrink.
  EXPECT_EQ(t->columnWidth(BusOverview::kFirstChannelColumn + 3), channelWide);
}

}  // namespace
