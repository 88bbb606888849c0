// qv64k-cli on a bus of several virtual modules over a real pty: read temp,
// log and watch with --stations, each station's row its own reply (checked
// against the frames the virtual bus sent), a silent station backing off
// while the others keep being read. Real time, every wait bounded.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "codec/Module1.h"
#include "platform/IniPortSettings.h"
#include "sim/BackgroundModule.h"
#include "tests/cli/CliHarness.h"
#include "texts/Columns.h"

namespace {

using namespace std::string_literals;
using clitest::lines;
using clitest::Ran;
using nlohmann::json;

class CliOnStations : public ::testing::Test {
 protected:
  // Stations 1, 5 and 9 (9 silent when asked) on a pty that COM5 names.
  void start(bool nineSilent) {
    sim::BackgroundModule::Config config;
    config.bus = sim::BackgroundModule::stations({1, 5, 9});
    config.bus[1].channels[15].enable = 0;  // CH16 of station 5 off
    config.module.seed = 3;
    config.module.openSensors.set(2);  // CH3 of every station
    if (nineSilent) {
      sim::VirtualModule::Options silent = config.module;
      silent.outage = {.startMs = 0, .lengthMs = 3'600'000};
      config.perStation[9] = silent;
    }
    std::string err;
    bus = sim::BackgroundModule::start(config, err);
    ASSERT_TRUE(bus) << err;
    home.write("qv64k.conf", "[Ports]\nCOM5=" + bus->path() + "\n");
    ports = std::make_unique<platform::IniPortSettings>(std::vector<std::string>{home.file("qv64k.conf")});
    harness.ports = ports.get();
    harness.clock = &clock;
    harness.devDir = devDir.path();
  }
  // A first-byte time-out that an answer beats by far on a loaded machine;
  // the silent station costs it once per try.
  Ran cli(std::vector<std::string> args) {
    args.insert(args.end(), {"--port", "COM5", "--timeout", "2000"});
    return harness.run(args);
  }
  // Whether the virtual bus sent, as station `station`'s reply, exactly the
  // temperatures of `cells` (the first CH cells of the CSV; empty: fault):
  // a reply that begins with them.
  bool sentByBus(int station, const std::vector<std::string>& cells) {
    std::vector<uint8_t> reply{static_cast<uint8_t>(station), 0x03, 0x20};
    for (const std::string& cell : cells) {
      const int tenths = cell.empty() ? -2048 : static_cast<int>(std::lround(std::stod(cell) * 10));
      reply.push_back(static_cast<uint8_t>(static_cast<uint16_t>(tenths) >> 8));
      reply.push_back(static_cast<uint8_t>(tenths & 0xFF));
    }
    // The bus logs a reply once written, so the last may come after the CLI ended.
    return bus->waitForLog("TX " + Module1::GetHEXString(reply), std::chrono::seconds(2));
  }

  clitest::TempDir home, devDir;
  modbus::SteadyLineClock clock;
  std::unique_ptr<sim::BackgroundModule> bus;
  std::unique_ptr<platform::IniPortSettings> ports;
  clitest::Harness harness;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) out.push_back(part);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

TEST_F(CliOnStations, LogHasOneRowPerStationAndCycleAndEachIsThatStationsReply) {
  start(false);
  const Ran r = cli({"log", "--stations", "1,5,9", "--count", "3", "--period", "0.1", "--retries", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 1u + 9u) << r.out;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto cells = split(rows[i], ',');
    ASSERT_EQ(cells.size(), 21u) << rows[i];
    const int station = std::stoi(cells[2]);
    // CH16 of station 5 is off: an empty cell, told apart from CH3's fault.
    EXPECT_EQ(cells[20], station == 5 ? "CH3 fault; CH16 off" : "CH3 fault") << rows[i];
    if (station == 5) {
      EXPECT_EQ(cells[19], "") << rows[i];
    }
    EXPECT_EQ(cells[3], "ok") << rows[i];
    const int want[] = {1, 5, 9};
    EXPECT_EQ(station, want[(i - 1) % 3]) << rows[i];
    EXPECT_EQ(cells[4 + 2], "") << "CH3 is open: " << rows[i];
    EXPECT_TRUE(sentByBus(station, {cells.begin() + 4, cells.begin() + (station == 5 ? 19 : 20)}))
        << "not a reply of the bus: " << rows[i];
  }
  // Each station's figures (its types for the header, three readings, its
  // enables), then the line's.
  for (int st : {1, 5, 9})
    EXPECT_NE(r.err.find("station " + std::to_string(st) + ": requests 5, replies 5"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("link statistics: requests 15, replies 15"), std::string::npos) << r.err;
}

TEST_F(CliOnStations, ASilentStationBacksOffWhileTheOthersAreReadEveryCycle) {
  start(true);
  const Ran r = cli({"log", "--stations", "1,5,9", "--count", "9", "--period", "0.05"});
  EXPECT_EQ(r.code, 2) << "readings failed, though the others answered: " << r.err;
  std::map<int, std::vector<std::string>> byStation;
  for (const std::string& row : lines(r.out)) {
    const auto cells = split(row, ',');
    if (cells.size() == 21 && cells[2] != "station") byStation[std::stoi(cells[2])].push_back(row);
  }
  EXPECT_EQ(byStation[1].size(), 9u) << r.out;
  EXPECT_EQ(byStation[5].size(), 9u) << r.out;
  // Tried in cycles 1, 5 and 9 only (every 4th cycle at first), each try a
  // row of empty cells.
  ASSERT_EQ(byStation[9].size(), 3u) << r.out;
  for (const std::string& row : byStation[9]) EXPECT_TRUE(std::regex_match(row, std::regex(".*,9,no answer,{17}"))) << row;
  EXPECT_NE(r.err.find("station 9: requests 3, replies 0, time-outs 3"), std::string::npos) << r.err;
  // Each row has the time of its own reading: 9's comes a time-out after 5's.
  const auto msOfDay = [](const std::string& row) {
    const std::string t = row.substr(11, 12);  // HH:MM:SS.mmm
    return ((std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3, 2))) * 60 + std::stoi(t.substr(6, 2))) * 1000 +
           std::stoi(t.substr(9, 3));
  };
  EXPECT_GE(msOfDay(byStation[9][0]) - msOfDay(byStation[5][0]), 900) << byStation[5][0] << "\n" << byStation[9][0];
  EXPECT_NE(r.err.find("qv64k-cli: no answer: station 9, no reply"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("log: 21 rows, 3 failed readings (no answer 3)"), std::string::npos) << r.err;
}

TEST_F(CliOnStations, ReadTempGivesARowPerStationAndNamesTheSilentOne) {
  start(true);
  Ran r = cli({"read", "temp", "--stations", "1,5,9", "--retries", "0"});
  EXPECT_EQ(r.code, 2) << "a station did not answer: " << r.err;
  auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto cells = split(rows[i], '\t');
    ASSERT_EQ(cells.size(), 17u) << rows[i];
    EXPECT_EQ(cells[0], i == 0 ? "1" : "5");
    EXPECT_EQ(cells[3], "fault");
  }
  EXPECT_NE(r.err.find("no answer: station 9, no reply"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("station 9: "), std::string::npos) << "the station named once: " << r.err;

  r = cli({"read", "temp", "--stations", "1,9", "--retries", "0", "--json"});
  EXPECT_EQ(r.code, 2);
  const json j = json::parse(r.out);
  ASSERT_EQ(j.size(), 2u) << r.out;
  EXPECT_EQ(j[0]["station"], 1);
  ASSERT_EQ(j[0]["temperatures"].size(), 16u);
  EXPECT_TRUE(j[0]["temperatures"][2].is_null());
  EXPECT_TRUE(j[0]["temperatures"][0].is_number());
  EXPECT_EQ(j[1]["station"], 9);
  EXPECT_FALSE(j[1].contains("temperatures"));
  EXPECT_NE(j[1]["error"].get<std::string>().find("no answer"), std::string::npos);

  // A bad list sends nothing.
  const uint64_t before = bus->requests();
  r = cli({"read", "temp", "--stations", "1,x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--stations \"x\""), std::string::npos) << r.err;
  EXPECT_EQ(bus->requests(), before);
}

TEST_F(CliOnStations, WatchDrawsALinePerCycleOrATableInPlace) {
  start(true);
  Ran r = cli({"watch", "--stations", "1,5,9", "--count", "2", "--period", "0.05"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  for (const std::string& row : rows) {
    EXPECT_TRUE(std::regex_search(row, std::regex(" \\| 1: -?[0-9]+\\.[0-9] -?[0-9]+\\.[0-9] fault "))) << row;
    EXPECT_TRUE(std::regex_search(row, std::regex(" \\| 5: (-?[0-9]+\\.[0-9]|fault)( -?[0-9]+\\.[0-9]| fault){14} off \\| ")))
        << "CH16 of 5 is off: " << row;
    EXPECT_TRUE(std::regex_search(row, std::regex(" \\| 9: no answer since [0-9]{2}:[0-9]{2}:[0-9]{2}$"))) << row;
  }
  EXPECT_NE(r.err.find("station 9: requests 1, replies 0, time-outs 1"), std::string::npos) << r.err;
  // Two cycles, 9 tried once, and the enables and types of 1 and 5 read once.
  EXPECT_NE(r.err.find("link statistics: requests 9"), std::string::npos) << r.err;

}

// The lines of one drawing of watch's table, without the "\r\x1b[2K" that
// clears each.
std::vector<std::string> drawnLines(const std::string& drawing) {
  std::vector<std::string> out;
  for (std::string l : lines(drawing)) {
    if (l.rfind("\r\x1b[2K", 0) == 0) l.erase(0, 5);
    out.push_back(l);
  }
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST_F(CliOnStations, WatchOnATerminalFitsItsWidthAndDrawsOverWhatItDrew) {
  start(true);
  harness.outIsTerminal = true;
  struct Case {
    int columns;  // 0: the terminal will not say
    size_t linesPerStation;
  };
  for (const Case& k : {Case{80, 2}, Case{160, 1}, Case{0, 2}}) {
    SCOPED_TRACE(k.columns);
    harness.outColumns = [&k] { return k.columns; };
    const int width = k.columns ? k.columns : 80;
    const Ran r = cli({"watch", "--stations", "1,5,9", "--count", "2", "--period", "0.05"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Two drawings, the second after the cursor went up every line of the first.
    const std::smatch up = [&] {
      std::smatch m;
      std::regex_search(r.out, m, std::regex("\x1b\\[([0-9]+)A"));
      return m;
    }();
    ASSERT_FALSE(up.empty()) << r.out;
    const std::string first = r.out.substr(0, static_cast<size_t>(up.position(0)));
    const std::string second = r.out.substr(static_cast<size_t>(up.position(0) + up.length(0)));
    EXPECT_EQ(second.find("\x1b["s + up[1].str() + "A"), std::string::npos) << "drawn over once";
    const auto drawn = drawnLines(first);
    // A title, the channels' header, each station's lines; and the "erase
    // below" after them.
    ASSERT_EQ(drawn.size(), 2 + 4 * k.linesPerStation) << first;
    EXPECT_EQ(std::stoul(up[1].str()), drawn.size() - 1) << "cursor up as many lines as were drawn: " << first;
    EXPECT_EQ(drawn.back(), "\x1b[J");
    for (const auto& drawing : {first, second})
      for (const std::string& l : drawnLines(drawing)) EXPECT_LE(l.size(), static_cast<size_t>(width)) << l;
    EXPECT_TRUE(std::regex_search(drawn[0], std::regex("watch COM5  [0-9]{2}:[0-9]{2}:[0-9]{2}$"))) << drawn[0];

    // Each channel's header and value once, in order, over a station's lines.
    auto block = [&](size_t index) {
      std::vector<std::string> cells;
      for (size_t i = 0; i < k.linesPerStation; ++i) {
        const auto w = words(drawn[1 + index * k.linesPerStation + i]);
        cells.insert(cells.end(), w.begin(), w.end());
      }
      return cells;
    };
    std::vector<std::string> head = block(0);
    ASSERT_EQ(head.size(), 17u) << first;
    EXPECT_EQ(head[0], "st");
    for (int ch = 1; ch <= 16; ++ch) EXPECT_EQ(head[static_cast<size_t>(ch)], "CH" + std::to_string(ch));
    for (const auto& [index, station] : {std::pair{1u, 1}, std::pair{2u, 5}}) {
      std::vector<std::string> cells = block(index);
      ASSERT_EQ(cells.size(), 17u) << first;
      EXPECT_EQ(cells[0], std::to_string(station));
      cells.erase(cells.begin());
      EXPECT_EQ(cells[2], "fault");
      if (station == 5) {
        EXPECT_EQ(cells[15], "off");
        cells.pop_back();
      }
      for (std::string& cell : cells)
        if (cell == "fault") cell.clear();
      EXPECT_TRUE(sentByBus(station, cells)) << "not a reply of the bus: " << first;
    }
    // The silent station's whole reason on its first line, nothing on the others.
    const auto nine = drawn.begin() + static_cast<long>(1 + 3 * k.linesPerStation);
    EXPECT_TRUE(std::regex_match(*nine, std::regex("9   no answer since [0-9]{2}:[0-9]{2}:[0-9]{2}"))) << *nine;
    for (auto l = nine + 1; l != drawn.end() - 1; ++l) EXPECT_EQ(*l, "    ");
  }
}

// In Chinese the words of the table are Chinese, and its columns still
// line up: a cell is as wide on the screen whatever its language.
TEST_F(CliOnStations, WatchInChineseLinesUpByTheColumnsOnTheScreen) {
  start(true);
  harness.outIsTerminal = true;
  harness.outColumns = [] { return 80; };
  const Ran r = cli({"watch", "--stations", "1,5,9", "--count", "1", "--period", "0.05", "--lang", "zh"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto drawn = drawnLines(r.out);
  ASSERT_EQ(drawn.size(), 2u + 4 * 2) << r.out;  // title, header and 3 stations on 2 lines each, erase below
  for (const std::string& l : drawn) {
    EXPECT_LE(texts::columns(l), 80u) << l;
    EXPECT_EQ(texts::fitColumns(l, 1000), l) << "a character cut apart: " << l;
  }
  // Header, station 1 and station 5: 4 columns and 8 cells of 8 on each line.
  for (size_t i = 1; i <= 6; ++i) EXPECT_EQ(texts::columns(drawn[i]), 4u + 8 * 8) << drawn[i];
  EXPECT_EQ(words(drawn[1])[0], "站");
  EXPECT_EQ(words(drawn[3])[3], "故障") << drawn[3];  // CH3 of station 1
  EXPECT_EQ(words(drawn[6]).back(), "关") << drawn[6];  // CH16 of station 5
  EXPECT_TRUE(std::regex_search(drawn[7], std::regex("^9   无应答 自 [0-9]{2}:[0-9]{2}:[0-9]{2}$"))) << drawn[7];
}

// With alarms a cell is one column wider, so that a marked value as wide
// as a register gives ("-3276.8!") still has a space before it.
TEST_F(CliOnStations, WatchWithAlarmsGivesTheMarkItsColumn) {
  start(false);
  home.write("alarms.json", R"({"format": "qv64k-alarms", "version": 1,
      "stations": [{"stations": "1,5,9", "channels": [{"channels": "1-16", "h": -3000}]}]})");
  harness.outIsTerminal = true;
  harness.outColumns = [] { return 80; };
  const Ran r = cli({"watch", "--stations", "1,5,9", "--count", "1", "--period", "0.05", "--alarms", home.file("alarms.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto drawn = drawnLines(r.out);
  ASSERT_GE(drawn.size(), 2u + 4 * 2) << r.out;
  // Header and the three stations: 4 columns and 8 cells of 9 on each line.
  for (size_t i = 1; i <= 8; ++i) EXPECT_EQ(texts::columns(drawn[i]), 4u + 8 * 9) << drawn[i];
  const auto cells = words(drawn[3]);  // station 1, CH1..CH8
  ASSERT_EQ(cells.size(), 9u) << drawn[3];
  EXPECT_EQ(cells[1].back(), '!') << drawn[3];
}

// A station's failure among several names the station once, in either
// language: the error's own words do it already.
TEST_F(CliOnStations, AFailedStationIsNamedOnceInEitherLanguage) {
  start(true);
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    const Ran r = cli({"read", "temp", "--stations", "1,9", "--retries", "0", "--lang", lang});
    EXPECT_EQ(r.code, 2) << r.err;
    const std::string line = lang == std::string("en") ? "qv64k-cli: no answer: station 9, no reply within 2000 ms\n"
                                                       : "qv64k-cli: 无应答: 站 9 在 2000 ms 内没有回复\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
}

}  // namespace
