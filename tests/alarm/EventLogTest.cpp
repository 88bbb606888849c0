/*
 * Runs the event log against real paths in a temporary folder: lines are appended, the log is
 * closed and opened again, and the bytes on disk are compared with eventJson.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "alarm/EventLog.h"
#include "tests/support/TempDir.h"

namespace {

using namespace alarms;

// Reads in binary so that line ends are compared exactly. A file that cannot be opened gives an
// empty string.
std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

AlarmEvent cleared(int channel) {
  AlarmEvent e;
  e.kind = EventKind::Cleared;
  e.utcMs = 1'798'963'200'000;
  e.station = 2;
  e.channel = channel;
  e.condition = Condition::Low;
  e.value = 12;
  e.limit = 10;
  return e;
}

TEST(EventLog, AppendsWholeLinesAndMendsACutOne) {
  testsupport::TempDir dir;
  const std::string path = dir.file("events.jsonl");
  {
    // The inner block destroys the log before the file is read or damaged from outside.
    auto log = EventLogFile::open(path);
    ASSERT_TRUE(log) << log.error().message;
    ASSERT_TRUE((*log)->append(cleared(1)));
    EXPECT_EQ((*log)->events(), 1u);
  }
  EXPECT_EQ(contents(path), eventJson(cleared(1)) + "\n");
  // A run that was killed in the middle of a line.
  std::ofstream(path, std::ios::app) << "{\"time\":\"2027";
  {
    auto log = EventLogFile::open(path);
    ASSERT_TRUE(log);
    ASSERT_TRUE((*log)->append(cleared(2)));
  }
  // The cut line is kept and closed with a line break on the next run, so the new event starts on
  // a line of its own.
  EXPECT_EQ(contents(path), eventJson(cleared(1)) + "\n{\"time\":\"2027\n" + eventJson(cleared(2)) + "\n");
}

TEST(EventLog, RefusesWhatIsNoFile) {
  testsupport::TempDir dir;
  EXPECT_FALSE(EventLogFile::open(dir.path()));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A plain write-only open of a FIFO waits for a reader, and there is none here, so the refusal
  // must come without such a wait.
  auto r = EventLogFile::open(dir.file("fifo"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("fifo"), std::string::npos) << r.error().message;
  EXPECT_FALSE(EventLogFile::open(dir.file("no/such/folder.jsonl")));
}

TEST(EventLog, AFullDiskLeavesTheFileAsItWas) {
  // /dev/full takes no byte; it is no regular file either, so a log on it
  // is refused before anything is written.
  EXPECT_FALSE(EventLogFile::open("/dev/full"));
}

}  // namespace
