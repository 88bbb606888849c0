// The overview's words for a station's state and a channel's cell.
#include <gtest/gtest.h>

#include <QDateTime>

#include "codec/SensorTypes.h"
#include "monitor/BusOverview.h"

using namespace monitor;

namespace {

TEST(BusOverviewText, CellsSayValueAndUnitFaultOffAndStale) {
  struct Case {
    TileState state;
    std::optional<int16_t> tenths;
    std::optional<uint16_t> type;
    const char* want;
  };
  const Case cases[] = {
      {TileState::NoData, std::nullopt, std::nullopt, "--"},
      {TileState::Value, 235, SensorTypes::PT100, "23.5°C"},
      {TileState::Value, -5, std::nullopt, "-0.5°C"},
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
  StationStatus s;
  EXPECT_EQ(stationStateText(s), "--");
  s.polled = s.ok = true;
  EXPECT_EQ(stationStateText(s), QStringLiteral("正常"));
  s.ok = false;
  s.error = modbus::makeError(modbus::Status::Exception, "x", 2);
  EXPECT_EQ(stationStateText(s), QStringLiteral("异常 02"));
  s.error = modbus::makeError(modbus::Status::NoAnswer, "x");
  const QDateTime at = QDateTime::fromString("2026-12-31T09:15:02", Qt::ISODate);
  s.failingSinceEpochMs = at.toMSecsSinceEpoch();
  EXPECT_EQ(stationStateText(s), QStringLiteral("无应答 (自 09:15:02)"));
  s.error = modbus::makeError(modbus::Status::WrongStation, "x");
  EXPECT_EQ(stationStateText(s), QStringLiteral("应答错误 (自 09:15:02)"));
}

}  // namespace
