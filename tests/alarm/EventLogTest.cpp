#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "alarm/EventLog.h"
#include "tests/support/TempDir.h"

namespace {

using namespace alarms;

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
    ASSERT_TRUE((*log)->append(std::vector<AlarmEvent>{cleared(3), cleared(4)}));
    ASSERT_TRUE((*log)->append(std::vector<AlarmEvent>{}));
    EXPECT_EQ((*log)->events(), 3u);
  }
  EXPECT_EQ(contents(path), eventJson(cleared(1)) + "\n{\"time\":\"2027\n" + eventJson(cleared(2)) + "\n" +
                                eventJson(cleared(3)) + "\n" + eventJson(cleared(4)) + "\n");
}

TEST(EventLog, RefusesWhatIsNoFile) {
  testsupport::TempDir dir;
  EXPECT_FALSE(EventLogFile::open(dir.path()));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  auto r = EventLogFile::open(dir.file("fifo"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("fifo"), std::string::npos) << r.error().message;
  EXPECT_FALSE(EventLogFile::open(dir.file("no/such/folder.jsonl")));
  EXPECT_FALSE(EventLogFile::open("/dev/full"));  // a device would swallow the events
}

// A file that cannot grow (a full disk, here a file size limit): the
// events that do not fit are cut away whole, and the reason named.
TEST(EventLog, AWriteThatFailsLeavesTheFileAsItWas) {
  testsupport::TempDir dir;
  const std::string path = dir.file("events.jsonl");
  auto log = EventLogFile::open(path);
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->append(cleared(1)));
  const std::string before = contents(path);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = before.size() + 40;  // part of one more line
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto r = (*log)->append(std::vector<AlarmEvent>{cleared(2), cleared(3)});
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("write failed (File too large); the file ends with its last whole event"),
            std::string::npos)
      << r.error().message;
  EXPECT_EQ(contents(path), before);
  EXPECT_EQ((*log)->events(), 1u);
  // And it goes on where it was.
  ASSERT_TRUE((*log)->append(cleared(4)));
  EXPECT_EQ(contents(path), before + eventJson(cleared(4)) + "\n");
}

}  // namespace
