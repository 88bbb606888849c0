// The calibration record: lines added to a file that a cut write may have
// left ragged, read back as every file a user hands in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commission/Calibration.h"
#include "tests/support/TempDir.h"

using namespace commission;

namespace {

// Exercises a calibration record, one JSON object per line, through temporary files: entry()
// supplies known values, appendRecord() or a hand-edited text puts them on disk, and readRecord()
// returns entries with notes on skipped lines, or an error. recordLine() gives the text
// appendRecord() writes for an entry, without its newline, so a test can cut or alter a line and
// still know the exact bytes. The tests separate damage that costs one line from contents that
// refuse the whole file.
ChannelCalibration entry(int channel, const std::string& result) {
  ChannelCalibration c;
  c.time = "2027-01-03T09:15:02+08:00";
  c.port = "COM5";
  c.station = 5;
  c.model = "QV64K";
  c.firmware = 0x0100;
  c.randomId = 4660;
  c.channel = channel;
  c.referenceTenths = 250;
  c.before = {248, 249, module::kFaultTemperature};
  c.offsetBefore = -3;
  if (result == "ok") c.offsetAfter = -1;
  c.after = {250, 251};
  c.result = result;
  c.message = result == "ok" ? "mean after 25.1" : "";
  return c;
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds no newline, so a caller can leave a ragged end. The temporary stream closes with the
// statement, so the text is written before the next appendRecord().
void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(Record, ACutLineStaysALineOfItsOwnAndIsSkippedByName) {
  testsupport::TempDir dir;
  const std::string path = dir.file("cal.jsonl");
  ASSERT_TRUE(appendRecord(path, {entry(0, "ok"), entry(1, "spread")}).ok());
  // A run killed (or a disk full) in the middle of its line.
  const std::string line = recordLine(entry(2, "ok"));
  append(path, line.substr(0, line.size() / 2));
  ASSERT_TRUE(appendRecord(path, {entry(3, "ok")}).ok());
  const std::string text = slurp(path);
  // The half line has no newline, so the later append must end it first; otherwise channel 3's
  // entry would be glued to it and lost too.
  EXPECT_NE(text.find(line.substr(0, line.size() / 2) + "\n" + recordLine(entry(3, "ok")) + "\n"), std::string::npos);

  auto r = readRecord(path);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->entries.size(), 3u);
  EXPECT_EQ(r->entries[2].channel, 3);
  ASSERT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(r->skipped[0], path + ": line 3: cut short or no JSON, skipped");

  // What the first pass wrote, read back as it was.
  const ChannelCalibration& c = r->entries[0];
  EXPECT_EQ(c.time, "2027-01-03T09:15:02+08:00");
  EXPECT_EQ(c.port, "COM5");
  EXPECT_EQ(c.station, 5);
  EXPECT_EQ(c.model, "QV64K");
  EXPECT_EQ(c.firmware, 0x0100);
  EXPECT_EQ(c.randomId, 4660);
  EXPECT_EQ(c.referenceTenths, 250);
  EXPECT_EQ(c.before, (std::vector<int>{248, 249, module::kFaultTemperature}));
  EXPECT_EQ(c.offsetBefore, -3);
  EXPECT_EQ(c.offsetAfter, -1);
  EXPECT_EQ(c.after, (std::vector<int>{250, 251}));
  EXPECT_EQ(c.result, "ok");
  EXPECT_EQ(c.message, "mean after 25.1");
  // The "spread" entry was written without this offset; it must read back as unset, not as 0.
  EXPECT_FALSE(r->entries[1].offsetAfter);

  // A record of older builds, where the next line was glued to the cut one.
  dir.write("old.jsonl", recordLine(entry(0, "ok")) + "\n" + line.substr(0, 40) + line + "\n" +
                             recordLine(entry(4, "ok")) + "\r\n");
  // The glued line is skipped as one, without recovering the complete record at its end; the last
  // line is read despite its CRLF.
  auto old = readRecord(dir.file("old.jsonl"));
  ASSERT_TRUE(old.ok()) << old.error().message;
  EXPECT_EQ(old->entries.size(), 2u);
  EXPECT_EQ(old->skipped.size(), 1u);
}

// The firmware as info shows it, the port beside the station; a record of
// older builds (the firmware's register as a number, no port) still reads.
TEST(Record, FirmwareAsInfoShowsItAndOlderRecordsStillRead) {
  const std::string line = recordLine(entry(0, "ok"));
  EXPECT_NE(line.find("\"port\":\"COM5\",\"station\":5,\"identity\":{\"model\":\"QV64K\",\"firmware\":\"1.00\""),
            std::string::npos)
      << line;
  testsupport::TempDir dir;
  std::string old = line;
  // 14 is the length of the port field with its comma, so the rest stays valid JSON.
  old.replace(old.find("\"port\":\"COM5\","), 14, "");
  old.replace(old.find("\"1.00\""), 6, "256");
  dir.write("old.jsonl", old + "\n");
  auto r = readRecord(dir.file("old.jsonl"));
  ASSERT_TRUE(r.ok()) << r.error().message << "\n" << old;
  ASSERT_EQ(r->entries.size(), 1u);
  EXPECT_EQ(r->entries[0].firmware, 0x0100);
  EXPECT_EQ(r->entries[0].port, "");
  EXPECT_EQ(recordLine(r->entries[0]).find("\"port\""), std::string::npos);
}

TEST(Record, HostileRecordsAreRefusedNamingLineAndField) {
  testsupport::TempDir dir;
  const std::string good = recordLine(entry(0, "ok"));
  // Edits the first match in a copy of the good line. The text sought must occur there: otherwise
  // find() gives npos and replace() throws.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    return t.replace(t.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;  // written to a file; empty: `path`
    // "@" stands for the temporary folder, whose path is known only at run time.
    std::string path;
    std::string part;
  };
  const std::vector<Case> cases = {
      {"field missing", good + "\n" + with("\"firmware\":\"1.00\",", ""), "", "line 2: identity.firmware missing"},
      {"firmware no version", with("\"1.00\"", "\"1.5x\""), "", "line 1: identity.firmware = \"1.5x\"; allowed: a version"},
      {"port no text", with("\"port\":\"COM5\"", "\"port\":3"), "", "line 1: port = 3; allowed: a text"},
      {"channel out of range", with("\"channel\":1,", "\"channel\":17,"), "", "line 1: channel = 17; allowed: an integer 1..16"},
      {"reading no number", with("[24.8,", "[\"24.8\","), "", "line 1: readings_before[1] = \"24.8\""},
      {"key twice", with("\"result\":", "\"result\":\"spread\",\"result\":"), "", "line 1: result = (again)"},
      {"deep", with("\"QV64K\"", std::string(80000, '[') + std::string(80000, ']')), "", "nested 16 deep at most"},
      {"no line a record", "PNG\x1a\n\x89 binary\n", "", "not a calibration record (no line is one"},
      {"endless device", "", "/dev/zero", "larger than 16 MB"},
      {"folder", "", "@", "is a folder"},
  };
  for (const Case& c : cases) {
    std::string path = c.path == "@" ? dir.path() : c.path;
    if (!c.text.empty()) {
      path = dir.file("rec.jsonl");
      dir.write("rec.jsonl", c.text);
    }
    auto r = readRecord(path);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.status(), modbus::Status::FileError) << c.name;
    EXPECT_NE(r.error().message.find(c.part), std::string::npos) << c.name << ": " << r.error().message;
    // The nested case has a line of over 160000 characters, which the message must not quote
    // whole.
    EXPECT_LT(r.error().message.size(), 400u) << c.name;
  }
  // A FIFO without a writer is an empty record at once, never a wait.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  auto fifo = readRecord(dir.file("fifo"));
  ASSERT_TRUE(fifo.ok()) << fifo.error().message;
  EXPECT_TRUE(fifo->entries.empty());
}

TEST(Record, OnlyAPlainFileIsAddedTo) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Opening a FIFO for writing can block until a reader comes, and /dev/zero discards what it
  // accepts, so a plain write there would seem to succeed.
  for (const std::string& path : {dir.file("fifo"), std::string("/dev/zero")}) {
    auto w = appendRecord(path, {entry(0, "ok")});
    ASSERT_FALSE(w.ok()) << path;
    EXPECT_NE(w.error().message.find("not a plain file"), std::string::npos) << w.error().message;
  }
  EXPECT_FALSE(appendRecord(dir.file("no/such/folder/cal.jsonl"), {entry(0, "ok")}).ok());
}

}  // namespace
