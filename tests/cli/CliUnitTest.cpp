// qv64k-cli without a module: typed numbers and lists, usage errors (exit 1,
// one line, nothing sent), the exact frames of the set commands on a fake
// serial layer, and the port finder on a manual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/PortFinder.h"
#include "cli/Rescue.h"
#include "cli/TextInput.h"
#include "modbus/Framing.h"
#include "module/ConfigFile.h"
#include "tests/module/FakeModule.h"
#include "tests/cli/CliHarness.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

namespace {

using clitest::Ran;
using modbus::Bytes;

std::string hexOf(const std::vector<uint8_t>& b) { return modbus::hex(b); }

// --- typed numbers and lists ---------------------------------------------

struct RoundCase {
  const char* text;
  double scale;
  std::optional<int64_t> expected;
};

TEST(TextInput, NumbersAreTakenAsTheWindowTakesThem) {
  const RoundCase cases[] = {
      {"-1.5", 10, -15},   {"12.7", 10, 127}, {"0.25", 10, 2},       {"0.35", 10, 4},   {"-0.05", 10, 0},
      {" 3 ", 1, 3},       {".5", 1, 0},      {"1.5", 1, 2},         {"2.5", 1, 2},     {"5.", 1, 5},
      {"+7", 1, 7},        {"1e3", 1, {}},    {"0x10", 1, {}},       {"", 1, {}},       {" ", 1, {}},
      {"1,5", 1, {}},      {"inf", 1, {}},    {"nan", 1, {}},        {"--1", 1, {}},    {"1.2.3", 1, {}},
      {"65535", 1, 65535}, {"65536", 1, {}},  {"-32768", 1, -32768}, {"-32769", 1, {}}, {"3276.7", 10, 32767},
      {"3276.8", 10, {}},
  };
  // The ranges of the K and B boxes (x1) and of the offset box (x10).
  for (const auto& c : cases)
    EXPECT_EQ(cli::parseRounded(c.text, c.scale, -32768, c.scale == 10 ? 32767 : 65535), c.expected)
        << "\"" << c.text << "\"";
}

TEST(TextInput, NumberListsWithRanges) {
  std::string error;
  EXPECT_EQ(cli::parseNumberList("1,3,7-9", 1, 247, error), (std::vector<int>{1, 3, 7, 8, 9}));
  EXPECT_EQ(cli::parseNumberList(" 5 , 2-3,3", 1, 247, error), (std::vector<int>{5, 2, 3}));
  EXPECT_EQ(cli::parseNumberList("247", 1, 247, error), (std::vector<int>{247}));
  for (const char* bad : {"", "0", "248", "9-7", "1,,2", "a", "1-", "-3", "1-2-3", "1;2"}) {
    error.clear();
    EXPECT_FALSE(cli::parseNumberList(bad, 1, 247, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// --- usage errors --------------------------------------------------------

class OnFakeLayer : public ::testing::Test {
 protected:
  OnFakeLayer() {
    fake.usable = {5, 100};
    harness.ports = &noPorts;
    harness.clock = &clock;
    harness.devDir = dir.path();
    harness.makeLayer = [this](platform::PortSettings&, const std::string&) {
      return std::make_unique<clitest::ForwardingLayer>(fake);
    };
    // An echo for every write, as the module answers 06 and 10 hex.
    fake.onWrite = [this](int, const std::vector<uint8_t>& req) {
      if (req.size() < 8) return;
      Bytes reply(req.begin(), req.begin() + 6);
      const uint16_t crc = modbus::crc16(reply);
      reply.push_back(static_cast<uint8_t>(crc & 0xFF));
      reply.push_back(static_cast<uint8_t>(crc >> 8));
      if (req[1] == 0x06 || req[1] == 0x10) clock.after(20'000, [this, reply] { fake.feed(reply); });
    };
  }
  clitest::TempDir dir;
  platform::NoPortSettings noPorts;
  testsupport::ManualLineClock clock;
  testsupport::FakeSerialLayer fake;
  clitest::Harness harness;
};

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // part of the one line on stderr
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrors : public OnFakeLayer, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, ExitOneWithOneLineAndNothingSent) {
  dir.write("exists.json", "{}");
  std::vector<std::string> args;
  for (std::string a : GetParam().args) {
    if (a == "EXISTING") a = dir.file("exists.json");
    if (a == "GOODFILE") a = dir.file("exists.json");
    args.push_back(a);
  }
  const Ran r = harness.run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("qv64k-cli: ", 0), 0u) << r.err;
  EXPECT_EQ(fake.count("sio_open"), 0);
  EXPECT_TRUE(fake.written.empty());
}

const std::vector<std::string> kP = {"--port", "COM5"};
std::vector<std::string> with(std::vector<std::string> a) {
  a.insert(a.end(), kP.begin(), kP.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(UsageCase{"NoCommand", {}, "subcommand"},
                      UsageCase{"UnknownOption", with({"read", "temp", "--bogus"}), "--bogus"},
                      UsageCase{"ExtraArgument", with({"info", "extra"}), "extra"},
                      UsageCase{"NoPort", {"read", "temp"}, "no port"},
                      UsageCase{"BarePortNumber", {"read", "temp", "--port", "5"}, "COM5"},
                      UsageCase{"PortPastCom100", {"read", "temp", "--port", "COM101"}, "--port COM101"},
                      UsageCase{"ChannelPast16", with({"read", "temp", "--ch", "17"}), "--ch 17"},
                      UsageCase{"StationPast247", with({"read", "temp", "--station", "300"}), "--station 300"},
                      UsageCase{"BroadcastRead", with({"info", "--station", "0"}), "--station 0"},
                      UsageCase{"SpeedOfNoPort", with({"read", "temp", "--baud", "12345"}), "--baud 12345"},
                      UsageCase{"Parity", with({"read", "temp", "--parity", "mark"}), "--parity mark"},
                      UsageCase{"StopBits", with({"read", "temp", "--stop-bits", "1.5"}), "--stop-bits 1.5"},
                      UsageCase{"Timeout", with({"read", "temp", "--timeout", "0"}), "--timeout 0"},
                      UsageCase{"Retries", with({"read", "temp", "--retries", "x"}), "--retries x"},
                      UsageCase{"SensorName", with({"set", "type", "XX", "--ch", "1"}), "sensor type \"XX\""},
                      UsageCase{"SetNeedsChannel", with({"set", "type", "K"}), "--ch is needed"},
                      UsageCase{"SetNeedsValue", with({"set", "type", "--ch", "1"}), "NAME"},
                      UsageCase{"OffsetNotANumber", with({"set", "offset", "abc", "--ch", "1"}), "offset \"abc\""},
                      UsageCase{"OffsetPastRange", with({"set", "offset", "3276.8", "--ch", "1"}), "offset \"3276.8\""},
                      UsageCase{"OffsetHasNoAll", with({"set", "offset", "1", "--ch", "all"}), "--ch all"},
                      UsageCase{"OffsetPastTheModulesRange", with({"set", "offset", "12.8", "--ch", "1"}),
                                "offset \"12.8\": the module takes -12.8..12.7"},
                      UsageCase{"KNegative", with({"set", "k", "-1", "--ch", "1"}), "K \"-1\": the module takes 0..65535"},
                      UsageCase{"StationByBroadcast", with({"set", "station", "7", "--station", "0"}),
                                "--station 0 reaches every module"},
                      UsageCase{"KPastRange", with({"set", "k", "70000", "--ch", "1"}), "K \"70000\""},
                      UsageCase{"BPastRange", with({"set", "b", "-40000", "--ch", "all"}), "B \"-40000\""},
                      UsageCase{"Enable", with({"set", "enable", "maybe", "--ch", "1"}), "on or off"},
                      UsageCase{"StationZero", with({"set", "station", "0"}), "station \"0\""},
                      UsageCase{"Baud43000", with({"set", "baud", "43000"}), "bus speed \"43000\""},
                      UsageCase{"StopBitsValue", with({"set", "stop-bits", "3"}), "stop bits \"3\""},
                      UsageCase{"ParityValue", with({"set", "parity", "mark"}), "parity \"mark\""},
                      UsageCase{"StationList", with({"restore", "GOODFILE", "--stations", "1,x"}), "--stations"},
                      UsageCase{"WithCommOnSeveral", with({"restore", "GOODFILE", "--stations", "1,2", "--with-comm"}),
                                "--with-comm"},
                      UsageCase{"BackupOverwrites", with({"backup", "EXISTING"}), "exists"},
                      UsageCase{"BadFile", with({"restore", "GOODFILE"}), "exists.json"},
                      UsageCase{"ScanRange", with({"scan", "--from", "10", "--to", "5"}), "--from 10"},
                      UsageCase{"ScanSpeed", with({"scan", "--bauds", "43000"}), "--bauds"},
                      UsageCase{"LogCountAndDuration", with({"log", "--count", "2", "--duration", "1"}), "exclude"},
                      UsageCase{"LogPeriod", with({"log", "--period", "0"}), "--period 0"},
                      UsageCase{"UnknownCommand", with({"bogus"}), "unknown command \"bogus\": one of ports, info, read, set,"},
                      UsageCase{"UnknownSubcommand", with({"read", "tmp"}),
                                "unknown command \"read tmp\": read takes temp, config"},
                      UsageCase{"UnknownSubcommandAfterOptions", {"--port", "COM5", "--baud", "9600", "set", "tpye", "K"},
                                "unknown command \"set tpye\": set takes type, enable, offset,"},
                      UsageCase{"GroupAlone", with({"read"}), "read needs one of: temp, config"},
                      UsageCase{"LogOntoAnotherFile", with({"log", "--out", "EXISTING"}), "not a log of these columns"},
                      UsageCase{"ChannelList", with({"set", "k", "5", "--ch", "1-x"}), "--ch 1-x: channels 1..16, a list like 1-4,9, or all"},
                      UsageCase{"ChannelListDown", with({"read", "temp", "--ch", "9-4"}), "--ch 9-4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnFakeLayer, HelpOfEachCommandGoesToStdoutWithTheExitCodes) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"read", "temp", "--help"}, {"set", "offset", "-h"}, {"restore", "--help"}, {"log", "--help"}}) {
    const Ran r = harness.run(args);
    EXPECT_EQ(r.code, 0) << args.front();
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Exit codes:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5  port error"), std::string::npos);
  }
  EXPECT_NE(harness.run({"restore", "--help"}).out.find("--dry-run"), std::string::npos);
  EXPECT_EQ(fake.count("sio_open"), 0);
}

// --- frames of the set commands --------------------------------------------

struct FrameCase {
  std::vector<std::string> args;
  std::string frame;  // without the CRC
};

TEST_F(OnFakeLayer, SetCommandsSendTheWindowsFrames) {
  auto times16 = [](const char* pair) {
    std::string s;
    for (int i = 0; i < 16; ++i) s += std::string(" ") + pair;
    return s;
  };
  const std::vector<FrameCase> cases = {
      {{"set", "offset", "-1.5", "--ch", "1"}, "01 06 01 F4 FF F1"},
      {{"set", "offset", "-0.05", "--ch", "1"}, "01 06 01 F4 00 00"},
      {{"set", "offset", "12.7", "--ch", "13"}, "01 06 02 00 00 7F"},
      {{"set", "k", "65535", "--ch", "1"}, "01 06 06 04 FF FF"},
      {{"set", "b", "65535", "--ch", "1"}, "01 06 05 F0 FF FF"},
      {{"set", "type", "K", "--ch", "1"}, "01 06 00 DC 00 10"},
      {{"set", "type", "ntc", "--ch", "all"}, ("01 10 00 DC 00 10 20" + times16("00 1F"))},
      {{"set", "k", "1000", "--ch", "all"}, ("01 10 06 04 00 10 20" + times16("03 E8"))},
      {{"set", "enable", "on", "--ch", "all"}, ("01 10 02 58 00 10 20" + times16("00 01"))},
      {{"set", "enable", "off", "--ch", "16"}, "01 06 02 67 00 00"},
      {{"set", "station", "5", "--force"}, "01 06 00 1E 00 05"},
      {{"set", "baud", "19200"}, "01 06 00 1F 00 06"},
      {{"set", "stop-bits", "2"}, "01 06 00 22 00 02"},
      {{"set", "parity", "even"}, "01 06 00 23 00 02"},
      {{"restart"}, "01 06 00 25 A5 5A"},
      {{"reset-comm"}, "01 06 01 09 5A A5"},
      {{"set", "b", "7", "--ch", "2", "--station", "9"}, "09 06 05 F1 00 07"},
      // An option given twice: the last one counts.
      {{"set", "b", "7", "--ch", "3", "--ch", "2", "--station", "4", "--station", "9"}, "09 06 05 F1 00 07"},
      // A list of all 16 is all: one frame.
      {{"set", "type", "K", "--ch", "1-8,9-16"}, ("01 10 00 DC 00 10 20" + times16("00 10"))},
  };
  for (const FrameCase& c : cases) {
    fake.written.clear();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port", "COM5"});
    const Ran r = harness.run(args);
    EXPECT_EQ(r.code, 0) << args[0] << " " << args[1] << ": " << r.err;
    ASSERT_EQ(fake.written.size(), 1u) << args[1];
    const std::vector<uint8_t>& w = fake.written[0];
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(hexOf({w.begin(), w.end() - 2}), c.frame) << args[1];
    EXPECT_TRUE(modbus::crcOk(w));
  }
  // Without --force the new address is asked first: nobody answers there.
  fake.written.clear();
  const Ran r = harness.run({"set", "station", "5", "--port", "COM5", "--retries", "0"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(fake.written.size(), 2u);
  EXPECT_EQ(hexOf({fake.written[0].begin(), fake.written[0].end() - 2}), "05 03 00 00 00 05");
  EXPECT_EQ(hexOf({fake.written[1].begin(), fake.written[1].end() - 2}), "01 06 00 1E 00 05");
}

// --- a restore the module refuses part-way ----------------------------------

// The put-back said per setting, in text and JSON: the module refuses the K
// of CH3 after CH1's type was written.
TEST_F(OnFakeLayer, RestoreRefusedPartWaySaysWhatWasPutBack) {
  moduletest::FakeModule mod(fake);  // answers in place of the echo above
  const uint16_t identity[] = {0x5156, 0x3634, 'K' << 8, 0x0100, 16};
  for (uint16_t i = 0; i < 5; ++i) mod.regs[i] = identity[i];
  for (uint16_t a = 0x1E; a <= 0x23; ++a) mod.regs[a] = a == 0x1E ? 1 : a == 0x1F ? 5 : 0;
  for (uint16_t ch = 0; ch < 16; ++ch)
    for (uint16_t base : {0xDC, 0x1F4, 0x258, 0x5F0, 0x604}) mod.regs[static_cast<uint16_t>(base + ch)] = 0;
  mod.refuse = {0x604 + 2};
  module::ConfigFileData data;
  for (auto& ch : data.config.channels) ch = {.typeCode = 0, .enabled = false, .offsetTenths = 0, .k = 0, .b = 0};
  data.config.channels[0].typeCode = 0x10;
  data.config.channels[2].k = 1;
  ASSERT_TRUE(module::writeConfigFile(dir.file("f.json"), data, false).ok());

  Ran r = harness.run({"restore", dir.file("f.json"), "--port", "COM5", "--retries", "0"});
  EXPECT_EQ(r.code, 3) << r.err;
  const auto out = clitest::lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_EQ(out[0], "station 1: CH1 type: put back to PT100");
  EXPECT_EQ(out[1].rfind("station 1: failed: exception 03 (illegal data value): writing CH3 k 1", 0), 0u) << out[1];
  EXPECT_NE(out[1].find("; 1 setting put back"), std::string::npos) << out[1];
  EXPECT_EQ(out[2], "restore: 0 of 1 stations done, 1 failed");
  EXPECT_EQ(mod.regs[0xDC], 0);

  r = harness.run({"restore", dir.file("f.json"), "--port", "COM5", "--retries", "0", "--json"});
  const auto j = nlohmann::json::parse(r.out);
  const auto& st = j["stations"][0];
  EXPECT_EQ(st["ok"], false);
  EXPECT_TRUE(st["written"].empty());
  ASSERT_EQ(st["put_back"].size(), 1u);
  EXPECT_EQ(st["put_back"][0]["field"], "type");
  EXPECT_EQ(st["put_back"][0]["ch"], 1);
}

TEST_F(OnFakeLayer, ChannelListsSendOneFramePerChannelInOrder) {
  const Ran r = harness.run({"set", "enable", "off", "--ch", "16,1-2", "--port", "COM5", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(fake.written.size(), 3u);
  const char* frames[] = {"01 06 02 67 00 00", "01 06 02 58 00 00", "01 06 02 59 00 00"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(hexOf({fake.written[i].begin(), fake.written[i].end() - 2}), frames[i]);
  EXPECT_NE(r.out.find("\"channels\": [\n    16,\n    1,\n    2\n  ]"), std::string::npos) << r.out;
}

#ifdef QV64K_PDF_LIBRARY
// Without the PDF renderer a report to .pdf names the library and stops
// before anything is sent.
TEST_F(OnFakeLayer, AReportToPdfWithoutTheRendererSendsNothing) {
  harness.pdfLibrary = dir.file("lib/qv64k/libqv64k-pdf.so");
  const Ran r = harness.run({"report", "--port", "COM5", "--stations", "1", "--report", dir.file("r.pdf")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the PDF renderer " + harness.pdfLibrary + " cannot be loaded"), std::string::npos) << r.err;
  EXPECT_TRUE(fake.written.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.pdf")));
}
#endif

// stderr not a terminal: besides the line of each speed, one every 10 s of
// the manual clock (247 silent stations at 100 ms and more each: 2 of them).
TEST_F(OnFakeLayer, ScanProgressEveryTenSecondsWhenNotATerminal) {
  const Ran r = harness.run({"scan", "--port", "COM5", "--timeout", "100"});
  EXPECT_EQ(r.code, 2);
  const auto lines = clitest::lines(r.err);
  ASSERT_GE(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines.front(), "scan: 9600 bit/s, stations 1..247");
  EXPECT_EQ(lines.back(), "qv64k-cli: no answer: no station 1..247 answered");
  const size_t ticks = lines.size() - 2;
  EXPECT_GE(ticks, 2u) << r.err;
  EXPECT_LE(ticks, 3u) << r.err;
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("scan 9600 bit/s: station [0-9]+ of 1\\.\\.247, 0 found")))
        << lines[i];
}

// log on the manual clock: the enables before the first reading and again
// once a minute has passed, the temperatures at every reading.
TEST_F(OnFakeLayer, LogReadsTheEnablesAgainEveryMinute) {
  fake.onWrite = [this](int, const std::vector<uint8_t>& req) {
    if (req.size() != 8 || req[1] != 0x03) return;
    const uint8_t n = req[5];
    Bytes reply = {req[0], 0x03, static_cast<uint8_t>(2 * n)};
    for (uint8_t i = 0; i < n; ++i) reply.insert(reply.end(), {0x00, 0x01});
    const uint16_t crc = modbus::crc16(reply);
    reply.push_back(static_cast<uint8_t>(crc & 0xFF));
    reply.push_back(static_cast<uint8_t>(crc >> 8));
    clock.after(30'000, [this, reply] { fake.feed(reply); });
  };
  const Ran r = harness.run({"log", "--port", "COM5", "--period", "20", "--count", "6"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> reads;
  for (const auto& w : fake.written) reads.push_back(hexOf({w.begin() + 2, w.begin() + 4}));
  // Rows at 0, 20, 40, 60, 80, 100 s: after the values at 0 the enables and
  // the types (the header's units), and, a minute after they came, both
  // again after the values at 80 s.
  EXPECT_EQ(reads, (std::vector<std::string>{"00 28", "02 58", "00 DC", "00 28", "00 28", "00 28", "00 28", "02 58",
                                             "00 DC", "00 28"}));
  EXPECT_EQ(clitest::lines(r.out).size(), 7u) << r.out;
}

// One JSON type per field: set's value is typed as the file types the field.
TEST_F(OnFakeLayer, SetReportsTypedValues) {
  struct Case {
    std::vector<std::string> args;
    const char* json;  // the value as dumped
    const char* text;  // the line without --json
  };
  const Case cases[] = {
      {{"set", "offset", "-1.5", "--ch", "1"}, "\"value\": -1.5", "CH1: offset -1.5\n"},
      {{"set", "enable", "on", "--ch", "2"}, "\"value\": true", "CH2: enabled on\n"},
      {{"set", "enable", "off", "--ch", "all"}, "\"value\": false", "all channels: enabled off\n"},
      {{"set", "k", "1200", "--ch", "3"}, "\"value\": 1200", "CH3: k 1200\n"},
      {{"set", "type", "ntc", "--ch", "4"}, "\"value\": \"NTC\"", "CH4: type NTC\n"},
      {{"set", "stop-bits", "2"}, "\"value\": 2", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port", "COM5"});
    Ran r = harness.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    if (c.text) {
      EXPECT_EQ(r.out, c.text);
    }
    args.push_back("--json");
    r = harness.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(c.json), std::string::npos) << r.out;
  }
}

TEST_F(OnFakeLayer, VersionGoesToStdout) {
  const Ran r = harness.run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("qv64k-cli [0-9]+\\.[0-9]+(\\.[0-9]+)*\n"))) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fake.count("sio_open"), 0);
}

// --- the port finder ---------------------------------------------------------

// Port numbers and speeds of a module the fake answers for: station 0 (as
// station 7, unless it ignores station 0 as standard slaves do) and station 1.
class FinderRig : public ::testing::Test {
 protected:
  FinderRig() {
    fake.onWrite = [this](int port, const std::vector<uint8_t>& req) {
      writes.push_back({port, baudNow(port), clock.nowUs(), req[0]});
      if (port != modulePort || baudNow(port) != moduleBaud) return;
      if (req[0] == 0 && ignoresStationZero) return;
      // The module is station 7, the standard slave station 1.
      if (req[0] != 0 && req[0] != (ignoresStationZero ? 1 : 7)) return;
      // Garbled: it starts as a reply would, then makes no frame.
      Bytes reply = garble ? Bytes{0x07, 0x03, 0x56, 0x78, 0x9A}
                           : Bytes{0x07, 0x03, 0x0A, 0x51, 0x56, 0x36, 0x34, 0x4B, 0x00, 0x01, 0x00, 0x00, 0x10};
      if (!garble) {
        if (req[0] != 0) reply[0] = req[0];
        const uint16_t crc = modbus::crc16(reply);
        reply.push_back(static_cast<uint8_t>(crc & 0xFF));
        reply.push_back(static_cast<uint8_t>(crc >> 8));
      }
      EXPECT_EQ(hexOf({req.begin() + 1, req.end() - 2}), "03 00 00 00 05");
      clock.after(replyAfterUs, [this, reply] { fake.feed(reply); });
    };
  }
  // The speed last set on the port, from the recorded calls.
  int baudNow(int port) const {
    static constexpr int kCodes[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                     4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    const std::string prefix = "sio_ioctl(" + std::to_string(port) + ",";
    for (auto it = fake.calls.rbegin(); it != fake.calls.rend(); ++it)
      if (it->rfind(prefix, 0) == 0) return kCodes[std::stoi(it->substr(prefix.size()))];
    return 0;
  }
  struct Write {
    int port, baud;
    int64_t atUs;
    int station;
  };
  struct Event {
    int port, baud;
    cli::PortFinder::Outcome outcome;
    int64_t startUs, endUs;
  };
  std::vector<Event> runFinder(std::vector<int> ports = {}) {
    std::vector<Event> events;
    cli::PortFinder finder(fake, clock);
    finder.setOnePortAtATime(true);
    cli::PortFinder::Events ev;
    int64_t started = 0;
    ev.started = [&](const cli::PortFinder::Attempt&) { started = clock.nowUs(); };
    ev.ended = [&](const cli::PortFinder::Attempt& a, cli::PortFinder::Outcome o, const std::string&) {
      events.push_back({a.port, a.baud, o, started, clock.nowUs()});
    };
    found = finder.find(ports, ev);
    return events;
  }
  // The probes unanswered at `baud`: each its line time and the short wait
  // (the module's 3.5 characters and first byte in whole ms, and 10 ms), the
  // speed's last 10 ms more (the pause between speeds); station 1 only where
  // a module's bus has the speed.
  static int64_t probesUs(int baud) {
    const modbus::LineSettings l{.baud = baud};
    const int64_t quickUs = ((modbus::frameGapUs(l) + modbus::charTimeUs(l) + 999) / 1000 + 10) * 1000;
    const int probes = baud == 300 || baud == 600 ? 1 : 2;
    return probes * (modbus::lineTimeUs(l, 8) + quickUs) + 10'000;
  }
  testsupport::FakeSerialLayer fake;
  testsupport::ManualLineClock clock;
  int modulePort = 3, moduleBaud = 19200;
  int64_t replyAfterUs = 5'000;
  bool garble = false, ignoresStationZero = false;
  std::vector<Write> writes;
  std::optional<cli::PortFinder::Found> found;
};

TEST(PortFinder, TheCommonSpeedsFirstTheLegacyOnesLast) {
  EXPECT_EQ(hexOf(cli::PortFinder::probe()), "00 03 00 00 00 05 84 18");
  const std::vector<int> speeds(cli::PortFinder::kSpeeds.begin(), cli::PortFinder::kSpeeds.end());
  EXPECT_EQ(speeds, (std::vector<int>{9600, 19200, 115200, 38400, 4800, 57600, 56000, 300, 600, 1200, 2400}));
}

TEST_F(FinderRig, PortsInOrderSpeedsInOrderFirstAnswerWins) {
  fake.usable = {2, 3, 4};
  const auto events = runFinder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port, 3);
  EXPECT_EQ(found->baud, 19200);
  EXPECT_EQ(found->station, 7);
  EXPECT_EQ(hexOf(found->answer).substr(0, 8), "07 03 0A");

  // COM1 does not open: one attempt at 9600 and on to COM2, all 11 speeds
  // without answer (56000 the port cannot run), then COM3 up to 19200.
  ASSERT_EQ(events.size(), 1u + 11u + 2u);
  EXPECT_EQ(events[0].port, 1);
  EXPECT_EQ(events[0].baud, 9600);
  EXPECT_EQ(events[0].outcome, cli::PortFinder::Outcome::PortUnavailable);
  for (size_t i = 0; i < 11; ++i) {
    const Event& e = events[1 + i];
    const int baud = cli::PortFinder::kSpeeds[i];
    SCOPED_TRACE(baud);
    EXPECT_EQ(e.port, 2);
    EXPECT_EQ(e.baud, baud);
    if (baud == 56000) {
      EXPECT_EQ(e.outcome, cli::PortFinder::Outcome::SpeedUnsupported);
      continue;
    }
    EXPECT_EQ(e.outcome, cli::PortFinder::Outcome::NoAnswer);
    // The probes' short waits, give or take the master's read steps.
    EXPECT_GE(e.endUs - e.startUs, probesUs(baud));
    EXPECT_LE(e.endUs - e.startUs, probesUs(baud) + 3000);
  }
  // At each speed station 0, then station 1; at 300 and 600, which no
  // module's bus runs, station 0 alone.
  for (const int baud : {9600, 300}) {
    std::vector<int> com2;
    for (const Write& w : writes)
      if (w.port == 2 && w.baud == baud) com2.push_back(w.station);
    EXPECT_EQ(com2, (baud == 300 ? std::vector<int>{0} : std::vector<int>{0, 1})) << baud;
  }
  EXPECT_EQ(events.back().port, 3);
  EXPECT_EQ(events.back().outcome, cli::PortFinder::Outcome::Answered);
  // Every port is left closed; COM4 was never tried.
  EXPECT_TRUE(fake.open.empty());
  EXPECT_EQ(fake.count("sio_open(4)"), 0);
}

TEST_F(FinderRig, AModuleThatIgnoresStationZeroIsFoundAtStationOne) {
  fake.usable = {1};
  modulePort = 1;
  moduleBaud = 9600;
  ignoresStationZero = true;
  const auto events = runFinder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->baud, 9600);
  EXPECT_EQ(found->station, 1);
  ASSERT_EQ(writes.size(), 3u);  // station 0 unanswered, station 1, station 1 again to confirm
  EXPECT_EQ(writes[0].station, 0);
  EXPECT_EQ(writes[1].station, 1);
  EXPECT_EQ(writes[2].station, 1);
}

// Slower than the short wait: the module's answer to station 0 comes during
// the probe to station 1 and has the speed tried again with the default
// time-out; a standard slave's answer still comes within the speed's last,
// longer wait.
TEST_F(FinderRig, AModuleSlowerThanTheShortWaitIsFoundWhenTheSpeedIsTriedAgain) {
  for (const bool ignoresZero : {false, true}) {
    SCOPED_TRACE(ignoresZero ? "a standard slave at station 1" : "the module at station 0");
    writes.clear();
    fake.usable = {1};
    modulePort = 1;
    moduleBaud = 9600;
    ignoresStationZero = ignoresZero;
    replyAfterUs = 8334 + 4688 + 17'000;  // the short wait at 9600 is 15 ms, the last 25 ms
    const auto events = runFinder({1});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->baud, 9600);
    EXPECT_EQ(found->station, ignoresZero ? 1 : 7);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, cli::PortFinder::Outcome::Answered);
    std::vector<int> stations;
    for (const Write& w : writes) stations.push_back(w.station);
    // The slave: 0, 1 and its confirmation. The module: 0, 1 (its late
    // answer to 0 heard), again 0 with the default time-out, confirmed.
    EXPECT_EQ(stations, (ignoresZero ? std::vector<int>{0, 1, 1} : std::vector<int>{0, 1, 0, 0}));
    clock.advance(1'000'000);
    uint8_t sink[512];
    while (fake.sio_read(1, sink, sizeof sink) > 0) {}
    fake.open.clear();
  }
}

TEST_F(FinderRig, ASpeedThePortCannotRunSkipsOnlyThatSpeed) {
  fake.usable = {1};
  modulePort = 1;
  moduleBaud = 2400;  // the last
  const auto events = runFinder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->baud, 2400);
  EXPECT_EQ(events.size(), 11u);
}

TEST_F(FinderRig, GarbageIsNoAnswerAndTheSearchGoesOn) {
  fake.usable = {1};
  modulePort = 1;
  moduleBaud = 9600;
  garble = true;
  const auto events = runFinder();
  EXPECT_FALSE(found);
  ASSERT_EQ(events.size(), 11u + 15u);  // COM1's speeds, then COM2..COM16 do not open
  EXPECT_EQ(events[0].baud, 9600);
  EXPECT_EQ(events[0].outcome, cli::PortFinder::Outcome::Garbled);
  EXPECT_EQ(events.back().port, 16);
}

TEST_F(FinderRig, AnAnswerLaterThanTheWaitIsNotTaken) {
  fake.usable = {1};
  modulePort = 1;
  moduleBaud = 4800;       // first-byte time-out 59.4 ms
  replyAfterUs = 150'000;  // the module is slower
  const auto events = runFinder({1});
  EXPECT_FALSE(found);
  EXPECT_EQ(events[4].baud, 4800);
  EXPECT_EQ(events[4].outcome, cli::PortFinder::Outcome::NoAnswer);
  // Its late bytes do not count for the next speed either.
  EXPECT_EQ(events[5].outcome, cli::PortFinder::Outcome::NoAnswer);
}

}  // namespace

namespace {

TEST(FindThorough, SweepsEverySettingOnceAndEstimatesTheWorstCase) {
  const auto settings = cli::rescue::sweepSettings();
  // Speed x parity x stop bits, factory setting first, none twice.
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.front(), (modbus::LineSettings{9600, modbus::Parity::None, 1}));
  EXPECT_EQ(settings.size() % 6, 0u);
  for (size_t i = 0; i < settings.size(); ++i)
    for (size_t k = i + 1; k < settings.size(); ++k) EXPECT_FALSE(settings[i] == settings[k]) << i << " " << k;
  const bool has4800E2 = std::find(settings.begin(), settings.end(),
                                   modbus::LineSettings{4800, modbus::Parity::Even, 2}) != settings.end();
  EXPECT_TRUE(has4800E2);
  // Never below the search's own wait; slow speeds wait for their line time.
  EXPECT_EQ(cli::rescue::probeWaitMs({115200, modbus::Parity::None, 1}), 100);
  EXPECT_GT(cli::rescue::probeWaitMs({300, modbus::Parity::Even, 2}), 1000);
  int64_t sum = 0;
  for (const auto& s : settings)
    sum += 2 * (cli::rescue::probeWaitMs(s) + (modbus::frameGapUs(s) + modbus::lineTimeUs(s, 8) + 999) / 1000);
  EXPECT_EQ(cli::rescue::worstCaseMs(settings), sum);
  EXPECT_EQ(cli::rescue::durationText(8400), "8.4 s");
  EXPECT_EQ(cli::rescue::durationText(72'300), "1 min 12 s");
}

}  // namespace
