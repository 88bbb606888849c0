// The temperature log's rows and file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "module/CsvLog.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CsvLog, HeaderAndRowColumns) {
  EXPECT_EQ(module::csvHeader(),
            "time,utc_offset_min,station,status,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,CH11,CH12,CH13,CH14,CH15,CH16,"
            "faults");
  std::array<std::string_view, 16> units{};
  units.fill("°C");
  units[9] = "mV";
  units[10] = "Ω";
  units[15] = "";
  EXPECT_EQ(module::csvHeader(units),
            "time,utc_offset_min,station,status,CH1 (°C),CH2 (°C),CH3 (°C),CH4 (°C),CH5 (°C),CH6 (°C),CH7 (°C),"
            "CH8 (°C),CH9 (°C),CH10 (mV),CH11 (Ω),CH12 (°C),CH13 (°C),CH14 (°C),CH15 (°C),CH16,faults");
  const module::LocalStamp time{"2026-12-31T11:21:01.242", "480"};
  std::array<module::Temperature, 16> t{};
  for (int i = 0; i < 16; ++i) t[static_cast<size_t>(i)].tenths = static_cast<int16_t>(i * 10 - 5);
  t[1].tenths = module::kFaultTemperature;
  t[15].tenths = module::kFaultTemperature;
  std::array<bool, 16> on{};
  on.fill(true);
  on[3] = false;  // its register holds 2.5: no reading all the same
  EXPECT_EQ(module::csvRow(time, 7, t, on),
            "2026-12-31T11:21:01.242,480,7,ok,-0.5,,1.5,,3.5,4.5,5.5,6.5,7.5,8.5,9.5,10.5,11.5,12.5,13.5,,"
            "CH2 fault; CH4 off; CH16 fault");
  // A fault and a disabled channel told apart; nothing when every channel has its value.
  EXPECT_EQ(module::faultsText(t, on), "CH2 fault; CH4 off; CH16 fault");
  on.fill(true);
  t.fill({});
  EXPECT_EQ(module::faultsText(t, on), "");
  const std::string whole = module::csvRow(time, 7, t, on);
  EXPECT_EQ(whole.substr(whole.size() - 9), ",0.0,0.0,") << "no faults: the last cell is empty";
}

// The status cell of each outcome, and a failed reading's empty cells.
TEST(CsvLog, StatusTellsAFailedReadingFromASensorFault) {
  const module::LocalStamp time{"2026-12-31T11:21:01.242", "-210"};
  struct Case {
    modbus::Error error;
    const char* status;
  };
  const Case cases[] = {
      {{}, "ok"},
      {modbus::makeError(modbus::Status::NoAnswer, "x"), "no answer"},
      {modbus::makeError(modbus::Status::BadCrc, "x"), "bad crc"},
      {modbus::makeError(modbus::Status::Exception, "x", 2), "exception 02"},
      {modbus::makeError(modbus::Status::Exception, "x", 0x0B), "exception 0B"},
      {modbus::makeError(modbus::Status::WrongStation, "x"), "wrong station"},
      {modbus::makeError(modbus::Status::BadLength, "x"), "bad length"},
      {modbus::makeError(modbus::Status::PortError, "x"), "port error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(module::csvStatus(c.error), c.status);
    if (c.error.status != modbus::Status::Ok) {
      EXPECT_EQ(module::csvFailedRow(time, 3, c.error),
                "2026-12-31T11:21:01.242,-210,3," + std::string(c.status) + ",,,,,,,,,,,,,,,,,");
    }
  }
}

TEST(CsvLog, TimeIsIsoWithMillisecondsAndOffset) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798700102123));
  const std::string s = module::isoTimeMs(t);
  EXPECT_TRUE(std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123[+-]\d\d:\d\d)"))) << s;
}

// Local time as the zone gives it: the offset, and the date and hour moved by it.
TEST(CsvLog, OffsetFollowsTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* want;
  };
  // 2026-12-31T23:15:02.123Z
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798758902123));
  for (const Case& c : {Case{"UTC0", "2026-12-31T23:15:02.123+00:00"}, Case{"CST-8", "2027-01-01T07:15:02.123+08:00"},
                        Case{"NST+3:30", "2026-12-31T19:45:02.123-03:30"}}) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(module::isoTimeMs(t), c.want) << c.tz;
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// A byte-order mark when asked, only at the start of a new file; a FIFO or
// a folder as the log is refused at once, never waited on.
TEST(CsvLog, ByteOrderMarkStartsANewFileAndAFifoIsRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = (dir.path() + "/bom.csv").toStdString();
  for (int run = 0; run < 2; ++run) {
    auto f = module::CsvLogFile::open(path, module::csvHeader(), true);
    ASSERT_TRUE(f.ok()) << f.error().message;
    ASSERT_TRUE((*f)->append(run ? "b" : "a").ok());
  }
  EXPECT_EQ(Read(path), "\xEF\xBB\xBF" + module::csvHeader() + "\na\nb\n");
  // Without the option, a file that has the mark is appended to all the same.
  ASSERT_TRUE(module::CsvLogFile::open(path).ok());

  const std::string fifo = (dir.path() + "/fifo.csv").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, dir.path().toStdString()}) {
    auto f = module::CsvLogFile::open(p);
    ASSERT_FALSE(f.ok()) << p;
    EXPECT_NE(f.error().message.find(p), std::string::npos) << f.error().message;
    EXPECT_FALSE(module::CsvLogFile::check(p).ok()) << p;
  }
}

TEST(CsvLog, NewFileGetsHeaderExistingFileIsAppendedWithout) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = (dir.path() + "/t.csv").toStdString();
  {
    auto f = module::CsvLogFile::open(path);
    ASSERT_TRUE(f.ok()) << f.error().message;
    ASSERT_TRUE((*f)->append("a").ok());
    // Flushed at once: visible before the file is closed.
    EXPECT_EQ(Read(path), module::csvHeader() + "\na\n");
  }
  {
    auto f = module::CsvLogFile::open(path);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->append("b").ok());
    EXPECT_EQ((*f)->rows(), 1u);
  }
  EXPECT_EQ(Read(path), module::csvHeader() + "\na\nb\n");
  // An empty existing file counts as new.
  const std::string empty = (dir.path() + "/e.csv").toStdString();
  std::ofstream(empty).close();
  ASSERT_TRUE(module::CsvLogFile::open(empty).ok());
  EXPECT_EQ(Read(empty), module::csvHeader() + "\n");
}

// A log of other columns (an older one, any other file) is not appended to:
// two layouts in one file would be read wrong, and the file is left as it is.
TEST(CsvLog, AFileOfOtherColumnsIsLeftAlone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::array<std::string_view, 16> units{};
  units.fill("°C");
  const struct {
    const char* firstLine;
    bool appended;
  } cases[] = {
      {"time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,CH11,CH12,CH13,CH14,CH15,CH16", false},
      {"some notes", false},
      {"time,utc_offset,station,status,CH1,CH2", false},
      // The layout before the faults column and the offset in minutes.
      {"time,utc_offset,station,status,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,CH11,CH12,CH13,CH14,CH15,CH16", false},
  };
  for (const auto& c : cases) {
    const std::string path = (dir.path() + "/old.csv").toStdString();
    std::ofstream(path, std::ios::binary) << c.firstLine << "\nrow\n";
    auto f = module::CsvLogFile::open(path);
    EXPECT_EQ(f.ok(), c.appended) << c.firstLine;
    if (!f.ok()) {
      EXPECT_NE(f.error().message.find(path), std::string::npos);
    }
    EXPECT_EQ(Read(path), std::string(c.firstLine) + "\nrow\n");
  }
  for (const std::string& header :
       {module::csvHeader(), module::csvHeader(units), module::csvHeader() + "\r", "\xEF\xBB\xBF" + module::csvHeader()})
    EXPECT_TRUE(module::isCsvHeader(header)) << header;
  // The log of several lines, a port column first: its own header only.
  const std::string lines = (dir.path() + "/lines.csv").toStdString();
  const std::string portHeader = "port," + module::csvHeader();
  std::ofstream(lines, std::ios::binary) << "port," << module::csvHeader(units) << "\n";
  EXPECT_TRUE(module::CsvLogFile::open(lines, portHeader).ok());
  EXPECT_FALSE(module::CsvLogFile::open(lines).ok());
  EXPECT_TRUE(module::CsvLogFile::check(lines, portHeader).ok());
  EXPECT_FALSE(module::CsvLogFile::check(lines).ok());
  // Its own header with units is appended to.
  const std::string path = (dir.path() + "/units.csv").toStdString();
  std::ofstream(path, std::ios::binary) << module::csvHeader(units) << "\n";
  auto f = module::CsvLogFile::open(path);
  ASSERT_TRUE(f.ok()) << f.error().message;
  ASSERT_TRUE((*f)->append("r").ok());
  EXPECT_EQ(Read(path), module::csvHeader(units) + "\nr\n");
}

TEST(CsvLog, UnwritablePathIsAFileErrorNamingIt) {
  auto f = module::CsvLogFile::open("/nonexistent-dir/x.csv");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.status(), modbus::Status::FileError);
  EXPECT_NE(f.error().message.find("/nonexistent-dir/x.csv"), std::string::npos);
}

// A row that cannot be written whole is cut away again, and a file that a
// crash or a full disk left with a cut row gets a line break first. The file
// size limit of the process stands in for a full disk.
TEST(CsvLog, OnlyWholeRowsStay) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string cut = (dir.path() + "/cut.csv").toStdString();
  std::ofstream(cut, std::ios::binary) << module::csvHeader() << "\nT,1,23.5,23.2,23";
  {
    auto f = module::CsvLogFile::open(cut);
    ASSERT_TRUE(f.ok()) << f.error().message;
    ASSERT_TRUE((*f)->append("U,1,1.0").ok());
  }
  EXPECT_EQ(Read(cut), module::csvHeader() + "\nT,1,23.5,23.2,23\nU,1,1.0\n");

  const std::string full = (dir.path() + "/full.csv").toStdString();
  auto f = module::CsvLogFile::open(full);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE((*f)->append("A,1,20.0").ok());
  const std::string before = Read(full);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = before.size() + 10;  // room for part of the next row only
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto w = (*f)->append("B,1,21.0,21.1,21.2,21.3");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().status, modbus::Status::FileError);
  EXPECT_NE(w.error().message.find("write failed (File too large)"), std::string::npos) << w.error().message;
  EXPECT_EQ(Read(full), before);  // not "B,1,21.0,2"
  // Room again: the next row follows the last whole one.
  ASSERT_TRUE((*f)->append("C,1,22.0").ok());
  EXPECT_EQ(Read(full), before + "C,1,22.0\n");
  EXPECT_EQ((*f)->rows(), 2u);
}

}  // namespace
