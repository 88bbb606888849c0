/*
 * Checks when a fault strikes, what it does to a reply's bytes and send times, how line settings
 * turn into microseconds, and how module settings survive a state file. No module or serial line
 * runs here: planned times are compared as numbers, not waited for. A When is asked with a reply's
 * number and the caller's random generator, and planReply turns a plan of them into timed chunks.
 * The state tests go from text alone to real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "sim/Faults.h"
#include "sim/LineSettings.h"
#include "sim/StateFile.h"
#include "tests/sim/SimTestUtil.h"

using namespace simtest;

namespace {

TEST(When, Parse) {
  const struct { const char* text; bool ok; sim::When::Kind kind; } table[] = {
      {"always", true, sim::When::Kind::Always}, {"every=3", true, sim::When::Kind::Every},
      {"p=0.25", true, sim::When::Kind::Chance}, {"p=1", true, sim::When::Kind::Chance},
      {"every=0", false, {}}, {"every=", false, {}}, {"every=2x", false, {}},
      {"p=0", false, {}}, {"p=1.5", false, {}}, {"p=", false, {}}, {"sometimes", false, {}}, {"", false, {}},
  };
  for (const auto& row : table) {
    auto w = sim::When::parse(row.text);
    EXPECT_EQ(w.has_value(), row.ok) << row.text;
    // The kind is compared for accepted rows alone; refused rows carry an empty placeholder.
    // Testing w as well keeps a wrongly refused row from reading an empty optional.
    if (w && row.ok) {
      EXPECT_EQ(w->kind, row.kind) << row.text;
    }
  }
}

TEST(When, EveryNthAndChance) {
  std::mt19937 rng(1);
  sim::When every = *sim::When::parse("every=3");
  std::string pattern;
  // Replies are numbered from 1, so every=3 strikes at 3, 6 and 9 and not at the first.
  for (uint64_t n = 1; n <= 9; ++n) pattern += every.fires(n, rng) ? 'x' : '.';
  EXPECT_EQ(pattern, "..x..x..x");
  sim::When half = *sim::When::parse("p=0.5");
  int hits = 0;
  for (uint64_t n = 1; n <= 2000; ++n) hits += half.fires(n, rng);
  // With 2000 draws at one half, 1000 hits are expected with a standard deviation of about 22. The
  // bounds lie more than six deviations away, and the generator's seed is fixed.
  EXPECT_GT(hits, 850);
  EXPECT_LT(hits, 1150);
  EXPECT_FALSE(sim::When{}.fires(1, rng));
}

// Drops the send times and keeps the byte order, so a reply can be compared whole however it was
// cut into chunks.
std::vector<uint8_t> Joined(const sim::ReplyPlan& p) {
  std::vector<uint8_t> all;
  for (const auto& c : p.chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  return all;
}

const std::vector<uint8_t> kReply = Frame("01 03 02 00 EB");
const sim::When kAlways = *sim::When::parse("always");

TEST(PlanReply, PlainAndPaced) {
  std::mt19937 rng(1);
  auto plain = sim::planReply(kReply, {}, 1, rng, 1042, false);
  ASSERT_EQ(plain.chunks.size(), 1u);
  EXPECT_EQ(plain.chunks[0].atUs, 0);
  EXPECT_EQ(plain.chunks[0].bytes, kReply);
  EXPECT_EQ(plain.faults, "");

  auto paced = sim::planReply(kReply, {}, 1, rng, 1042, true);
  ASSERT_EQ(paced.chunks.size(), kReply.size());
  // A paced byte is due when its character has fully passed the line, so the first comes at 1042
  // and the second at 2084, not at 0 and 1042.
  for (size_t i = 0; i < paced.chunks.size(); ++i) EXPECT_EQ(paced.chunks[i].atUs, 1042 * int64_t(i + 1));
  EXPECT_EQ(Joined(paced), kReply);
}

TEST(PlanReply, EachFault) {
  std::mt19937 rng(1);
  sim::FaultPlan f;

  // The plan is reset before each fault, so the one under test acts alone.
  f = {};
  f.noAnswer = kAlways;
  EXPECT_TRUE(sim::planReply(kReply, f, 1, rng, 1042, true).chunks.empty());

  f = {};
  f.badCrc = kAlways;
  auto bad = Joined(sim::planReply(kReply, f, 1, rng, 1042, false));
  ASSERT_EQ(bad.size(), kReply.size());
  EXPECT_FALSE(Module1::CheckCRC(bad, static_cast<int>(bad.size())));
  // Length and all bytes but the last match the reply, so the failing CRC must come from the last
  // byte.
  EXPECT_TRUE(std::equal(kReply.begin(), kReply.end() - 1, bad.begin()));

  f = {};
  f.split = kAlways;
  f.splitGapMs = 80;
  auto split = sim::planReply(kReply, f, 1, rng, 1042, false);
  ASSERT_EQ(split.chunks.size(), 2u);
  EXPECT_EQ(split.chunks[1].atUs - split.chunks[0].atUs, 80'000);
  EXPECT_EQ(Joined(split), kReply);
  auto splitPaced = sim::planReply(kReply, f, 1, rng, 1000, true);
  const size_t half = kReply.size() / 2;
  // The gap comes on top of the pacing: 1000 for the character plus 80000 for the split. It lies
  // between bytes half - 1 and half.
  EXPECT_EQ(splitPaced.chunks[half].atUs - splitPaced.chunks[half - 1].atUs, 81'000);

  f = {};
  f.garbage = kAlways;
  f.garbageBytes = 3;
  auto g = Joined(sim::planReply(kReply, f, 1, rng, 1042, false));
  ASSERT_EQ(g.size(), kReply.size() + 3);
  // The garbage goes in front, with the intact reply behind it. The content of the three extra
  // bytes is left open.
  EXPECT_TRUE(std::equal(kReply.begin(), kReply.end(), g.begin() + 3));

  f = {};
  f.delay = kAlways;
  f.delayMs = 250;
  auto d = sim::planReply(kReply, f, 1, rng, 1042, true);
  EXPECT_EQ(d.chunks.front().atUs, 250'000 + 1042);
  EXPECT_EQ(d.faults, "delay 250 ms");
  // A delay and a late reply shift the chunks in the same way; the late flag is what tells them
  // apart.
  EXPECT_FALSE(d.late);

  f = {};
  f.late = kAlways;
  f.lateMs = 300;
  auto late = sim::planReply(kReply, f, 1, rng, 1042, true);
  EXPECT_EQ(late.chunks.front().atUs, 300'000 + 1042);
  EXPECT_TRUE(late.late);
  EXPECT_EQ(late.faults, "late 300 ms");
  EXPECT_EQ(Joined(late), kReply);
}

TEST(LineSettings, CharacterTimes) {
  // The settings are station, speed code, stop code and parity. A character is a start bit, 8 data
  // bits, parity if set, and the stop bits: 10 bits at 9600 give 1041.7, rounded to 1042. The
  // silence is 3.5 characters, rounded only at the end: 3645.8 becomes 3646, whereas 3.5 times
  // 1042 would give 3647. At 115200 it would be about 304, below the floor of 1750.
  const struct { sim::CommSettings c; int64_t charUs, silenceUs; } table[] = {
      {{1, 5, 0, 0}, 1042, 3646},   // 9600 8N1
      {{1, 5, 0, 2}, 1146, 4010},   // 9600 8E1
      {{1, 5, 2, 0}, 1146, 4010},   // 9600 8N2
      {{1, 5, 1, 0}, 1094, 3828},   // 9600 8N1.5
      {{1, 2, 0, 0}, 8333, 29167},  // 1200
      {{1, 11, 0, 0}, 87, 1750},    // 115200: RTU's fixed floor
  };
  for (const auto& row : table) {
    EXPECT_EQ(sim::charTimeUs(row.c), row.charUs) << sim::describe(row.c);
    EXPECT_EQ(sim::frameSilenceUs(row.c), row.silenceUs) << sim::describe(row.c);
  }
  // Both directions give -1 for a value outside the table, so callers must check before using the
  // result.
  EXPECT_EQ(sim::busCodeOfSpeed(43000), 8);
  EXPECT_EQ(sim::busCodeOfSpeed(7200), -1);
  EXPECT_EQ(sim::speedOfBusCode(1), -1);
}

TEST(LineSettings, CommandLineParsers) {
  // Case does not matter, and a word counts in full or as its first letter; a longer prefix such
  // as "ev" is refused.
  const std::pair<const char*, std::optional<uint16_t>> parity[] = {
      {"none", 0}, {"N", 0}, {"Odd", 1}, {"o", 1}, {"EVEN", 2}, {"e", 2}, {"", std::nullopt}, {"mark", std::nullopt},
      {"ev", std::nullopt}, {"x", std::nullopt}};
  for (const auto& [text, code] : parity) EXPECT_EQ(sim::parseParity(text), code) << text;
  const std::pair<const char*, std::optional<uint16_t>> stop[] = {
      {"1", 0}, {"1.0", 0}, {"1.5", 1}, {"2", 2}, {"2.0", 2}, {"3", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, code] : stop) EXPECT_EQ(sim::parseStopBits(text), code) << text;
}

TEST(StateFile, RoundTrip) {
  sim::ModuleSettings s;
  s.comm = {17, 10, 2, 1};
  // Extremes are chosen on purpose: offsets -128 and 127 are the ends of a signed byte, and 65535
  // is the largest unsigned 16-bit value.
  s.channels[3] = {0x1F, 0, -128, 65535, 3380};
  s.channels[15].offset = 127;
  sim::ModuleSettings back;
  std::string err;
  ASSERT_TRUE(sim::parseState(sim::formatState(s), back, err)) << err;
  EXPECT_EQ(back, s);

  QTemporaryDir dir;
  const std::string path = dir.filePath("module.state").toStdString();
  sim::ModuleSettings loaded;
  EXPECT_EQ(sim::loadState(path, loaded, err), sim::LoadResult::Missing);
  ASSERT_TRUE(sim::saveState(path, s, err)) << err;
  EXPECT_EQ(sim::loadState(path, loaded, err), sim::LoadResult::Loaded) << err;
  EXPECT_EQ(loaded, s);
  // Saving must not leave its temporary file beside the state file.
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

TEST(StateFile, BadContentIsRefusedWhole) {
  const char* bad[] = {
      "station=0",  "station=248", "speed=1",    "speed=12",   "stop=3",   "parity=x",
      "type=0,0",   "type=2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",    "enable=2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
      "offset=128,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",               "colour=blue", "station",
  };
  for (const char* line : bad) {
    sim::ModuleSettings s;
    s.comm.station = 5;
    std::string err;
    // A valid stop=2 comes before each bad line, so the parser has already accepted something when
    // it fails. Station 5 and stop code 0 must still stand afterwards, which rules out writing
    // into the caller's settings along the way.
    EXPECT_FALSE(sim::parseState(std::string("stop=2\n") + line + "\n", s, err)) << line;
    EXPECT_FALSE(err.empty()) << line;
    EXPECT_EQ(s.comm.station, 5) << line;
    EXPECT_EQ(s.comm.stopCode, 0) << line;  // nothing applied
  }
}

// --state files no module wrote: each load ends at once, naming the line.
TEST(StateFile, HostileFilesAreRefusedSoon) {
  QTemporaryDir dir;
  const auto at = [&](const char* name) { return dir.filePath(name).toStdString(); };
  // Opening a FIFO for reading normally blocks until a writer comes, so the load must not wait for
  // one. It counts as an empty file and is expected as Loaded.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string text;  // written to a file; empty: `path`
    std::string path;
    sim::LoadResult result;
    std::string part;
  };
  const std::vector<Case> cases = {
      {"key twice", "station=3\nstop=1\nstation=4\n", "", sim::LoadResult::Error, "line 3: 'station' a second time"},
      {"key twice in a section", "[module 1]\nstop=1\n[module 2]\nstop=1\nstop=2\n", "", sim::LoadResult::Error,
       "line 5: 'stop' a second time"},
      {"same key in two sections", "[module 1]\nstop=1\n[module 2]\nstop=2\n", "", sim::LoadResult::Loaded, ""},
      {"long unknown key", std::string(100000, 'k') + "=1\n", "", sim::LoadResult::Error, "kkk...'"},
      {"over 1 MB", "station=3\n" + std::string(1024 * 1024, '#') + "\n", "", sim::LoadResult::Error, "larger than 1 MB"},
      {"endless device", "", "/dev/zero", sim::LoadResult::Error, "larger than 1 MB"},
      {"FIFO without writer", "", at("fifo"), sim::LoadResult::Loaded, ""},
      {"folder", "", dir.path().toStdString(), sim::LoadResult::Error, "is a folder"},
      {"missing", "", at("none"), sim::LoadResult::Missing, ""},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    if (!c.text.empty()) {
      path = at("state");
      // The cases share one file, truncated each time. The temporary stream closes at the end of
      // the statement, so the text is complete before the load.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    }
    std::vector<sim::StateEntry> entries;
    std::string err;
    EXPECT_EQ(sim::loadBusState(path, entries, err), c.result) << c.name << ": " << err;
    // An empty part is found in any string, so the cases without a message pass here.
    EXPECT_NE(err.find(c.part), std::string::npos) << c.name << ": " << err;
    // The key of 100000 characters must be cut short in the message, not repeated whole.
    EXPECT_LT(err.size(), 300u) << c.name;
  }
}

}  // namespace
