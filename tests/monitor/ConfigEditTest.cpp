// The configuration table's model: cell input, edits against what was read,
// marks after a write.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "monitor/ConfigEdit.h"
#include "tests/module/FakeModule.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

namespace {

using monitor::Cell;
using monitor::ConfigEdit;
using monitor::Field;

// Tests the path of a configuration value from typed text to the module and back. parseCell turns
// text into a register value or a refusal that names the cell; ConfigEdit holds what was read and
// what is wanted, and reports the difference as edits. writeCells sends chosen cells through a
// Modbus master to a fake module, and afterWrite compares the wanted values with the read-back.
// Channels count from 0 in a Cell but from 1 in messages, and -1 stands for settings of the whole
// module.
struct ParseCase {
  const char* name;
  Cell cell;
  const char* text;
  int value;             // register value when accepted, -1 when refused
  const char* message;   // part of the refusal
};

const ParseCase kCases[] = {
    {"offset tenths", {0, Field::Offset}, "-1.5", 0xFFF1, ""},
    {"offset half to even", {0, Field::Offset}, "0.25", 2, ""},
    {"offset module maximum", {2, Field::Offset}, "12.7", 127, ""},
    {"offset beyond module", {2, Field::Offset}, "12.8", -1, "CH3 偏移值: 请输入 -12.8 到 12.7 之间的数"},
    {"offset below module", {2, Field::Offset}, "-12.9", -1, "-12.8 到 12.7"},
    {"offset not a number", {0, Field::Offset}, "1,5", -1, "CH1 偏移值"},
    {"offset empty", {0, Field::Offset}, " ", -1, "CH1 偏移值"},
    {"k top", {15, Field::K}, "65535", 65535, ""},
    {"k beyond", {15, Field::K}, "65536", -1, "CH16 K值: 请输入 0 到 65535 之间的整数"},
    {"k negative", {15, Field::K}, "-1", -1, "0 到 65535"},
    {"b blank around", {4, Field::B}, " 3950 ", 3950, ""},
    {"b text", {4, Field::B}, "abc", -1, "CH5 B值"},
    {"b inf", {4, Field::B}, "inf", -1, "CH5 B值"},
    {"type by name", {1, Field::Type}, "ntc", 0x1F, ""},
    {"type unknown", {1, Field::Type}, "PT50", -1, "CH2 传感器类型: 请从 PT100"},
    {"enable on", {1, Field::Enabled}, "开启", 1, ""},
    {"enable off", {1, Field::Enabled}, "关闭", 0, ""},
    {"enable other", {1, Field::Enabled}, "yes", -1, "CH2 通道使能"},
    {"station", {-1, Field::Station}, "247", 247, ""},
    {"station zero", {-1, Field::Station}, "0", -1, "站地址: 请输入 1 到 247 之间的整数"},
    {"speed", {-1, Field::BusSpeed}, "19200", 6, ""},
    {"speed the PC lacks", {-1, Field::BusSpeed}, "43000", -1, "波特率: 请从 1200"},
    {"stop bits two", {-1, Field::StopBits}, "2", 2, ""},
    {"stop bits one and a half", {-1, Field::StopBits}, "1.5", -1, "停止位"},
    {"parity", {-1, Field::Parity}, "even", 2, ""},
    {"parity as the table and the connection bar show it", {-1, Field::Parity}, "偶校验", 2, ""},
    {"parity typed", {-1, Field::Parity}, "ODD", 1, ""},
    {"parity other", {-1, Field::Parity}, "mark", -1, "校验"},
};

TEST(ParseCell, AcceptsOrNamesCellAndRange) {
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = monitor::parseCell(c.cell, c.text);
    // Zero is a valid register value, as for a disabled channel, so only a negative number marks a
    // refusal.
    if (c.value >= 0) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.status(), modbus::Status::BadInput);
      EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
  }
}

TEST(ParseCell, EveryChoiceOfADropDownIsAccepted) {
  for (Field f : {Field::Type, Field::Enabled, Field::BusSpeed, Field::StopBits, Field::Parity}) {
    const Cell c{f == Field::Type || f == Field::Enabled ? 0 : -1, f};
    const auto entries = monitor::choices(f);
    ASSERT_FALSE(entries.empty());
    for (const std::string& e : entries) {
      auto r = monitor::parseCell(c, e);
      ASSERT_TRUE(r.ok()) << e;
      // The round trip matters: an entry whose value came back as another text would change in the
      // cell after being chosen.
      EXPECT_EQ(monitor::valueText(c, *r), e);
    }
  }
  EXPECT_EQ(monitor::choices(Field::Type).size(), 15u);
}

// The common starting point: defaults with one B value for all channels, so that each test's edits
// are just the cells it changes itself.
module::ModuleConfig Sample() {
  module::ModuleConfig c;
  for (auto& ch : c.channels) ch.b = 3950;
  return c;
}

TEST(ConfigEdit, EditsAreCellsShownOtherwiseThanRead) {
  ConfigEdit e;
  EXPECT_FALSE(e.hasValues());
  EXPECT_EQ(e.text({0, Field::K}), "");
  e.setRead(Sample());
  EXPECT_TRUE(e.editedCells().empty());
  ASSERT_TRUE(e.setText({2, Field::Offset}, "1.5").ok());
  ASSERT_TRUE(e.setText({0, Field::K}, "1000").ok());  // the value it had: no edit
  EXPECT_EQ(e.editedCells(), (std::vector<Cell>{{2, Field::Offset}}));
  EXPECT_EQ(e.text({2, Field::Offset}), "1.5");
  // Refused input leaves the cell and the edits alone.
  EXPECT_FALSE(e.setText({2, Field::Offset}, "99").ok());
  EXPECT_EQ(e.text({2, Field::Offset}), "1.5");
  EXPECT_EQ(e.editedCells().size(), 1u);
  e.revert();
  EXPECT_TRUE(e.editedCells().empty());
}

TEST(ConfigEdit, LoadedFileShowsOnlyItsDifferencesAsEdits) {
  ConfigEdit e;
  e.setRead(Sample());
  module::ModuleConfig file = Sample();
  ASSERT_TRUE(e.load(file).ok());
  EXPECT_TRUE(e.editedCells().empty());
  file.channels[5].typeCode = 0x10;
  file.comm.station = 9;
  ASSERT_TRUE(e.load(file).ok());
  // Edits are listed with the channel cells first and the module's own settings last; the
  // comparison depends on that order.
  EXPECT_EQ(e.editedCells(), (std::vector<Cell>{{5, Field::Type}, {-1, Field::Station}}));
  EXPECT_EQ(e.text({5, Field::Type}), "K");
  // Loaded before anything was read: every cell is an edit.
  ConfigEdit fresh;
  ASSERT_TRUE(fresh.load(file).ok());
  EXPECT_EQ(fresh.editedCells().size(), monitor::allCells().size());
}

// A file's values get the ranges typed ones get: one out of range, and
// nothing of the file is taken.
TEST(ConfigEdit, LoadedValuesOutsideTheModulesRangesAreRefused) {
  const struct {
    const char* name;
    std::function<void(module::ModuleConfig&)> spoil;
    const char* message;
  } table[] = {
      {"offset 15.0", [](module::ModuleConfig& c) { c.channels[3].offsetTenths = 150; }, "CH4 偏移值: 请输入 -12.8 到 12.7"},
      {"type code 99", [](module::ModuleConfig& c) { c.channels[0].typeCode = 99; }, "CH1 传感器类型: 请从 PT100"},
      {"56000 bit/s", [](module::ModuleConfig& c) { c.comm.busSpeedCode = 9; }, "波特率: 请从 1200"},
      {"1.5 stop bits", [](module::ModuleConfig& c) { c.comm.stopBitsCode = 1; }, "停止位"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    ConfigEdit e;
    e.setRead(Sample());
    module::ModuleConfig file = Sample();
    // A valid change beside the bad one. Had the load taken values up to the bad one, or all but
    // that one, this cell could show up as an edit.
    file.channels[7].k = 1;
    row.spoil(file);
    const auto r = e.load(file);
    ASSERT_FALSE(r.ok());
    // Searching backwards from position 0 matches only at the start, so the message has to open
    // with the cell's name.
    EXPECT_EQ(r.error().message.rfind(row.message, 0), 0u) << r.error().message;
    EXPECT_TRUE(e.editedCells().empty());
  }
}

// A batch against a module that goes silent: the rest is not sent, nor the
// read-back, and the cells left are named; a stop flag leaves the rest too.
TEST(WriteCells, TheBatchEndsAtTheFirstNoAnswerOrAStop) {
  testsupport::FakeSerialLayer layer;
  layer.usable = {1};
  testsupport::ManualLineClock clock;
  modbus::RtuMaster master(layer, clock, 1);
  ASSERT_TRUE(master.open({.baud = 9600}).ok());
  // Without retries each cell costs one request, so the count of writes below equals the number of
  // cells tried.
  master.setOptions({.timeoutMs = 100, .retries = 0});
  moduletest::FakeModule mod(layer);
  for (uint16_t ch = 0; ch < 16; ++ch) mod.regs[0x604 + ch] = 1000;
  module::ModuleClient client(master, 1);
  module::ModuleConfig want;
  std::vector<Cell> cells;
  for (int ch = 0; ch < 16; ++ch) {
    want.channels[static_cast<size_t>(ch)].k = 2000;
    cells.push_back({ch, Field::K});
  }
  int writes = 0;
  layer.onWrite = [&](int, const std::vector<uint8_t>& q) {
    // 0x06 is Modbus "write single register". Only writes are counted and silenced; a read would
    // still be answered, so the missing read-back is the batch's own decision.
    if (q[1] == 0x06 && ++writes > 2) return;  // silent from the third write on
    mod.answerFor(q);
  };
  const auto out = monitor::writeCells(client, want, cells);
  EXPECT_EQ(out.written.size(), 2u);
  ASSERT_EQ(out.refused.size(), 1u);
  EXPECT_EQ(out.refused[0].second.status, modbus::Status::NoAnswer);
  // The 16 cells split into 2 written, 1 refused and 13 left. CH1 and CH2 were answered and CH3
  // was not, so CH4 is the first one left.
  ASSERT_EQ(out.notWritten.size(), 13u);
  EXPECT_EQ(out.notWritten.front(), (Cell{3, Field::K}));
  EXPECT_FALSE(out.readBack.ok());
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(mod.count(0x03), 0);  // no read-back of a module that is gone

  const std::atomic<bool> stop{true};
  // Starting the count again lets the module answer the next two writes, so it is the stop flag
  // and not silence that keeps the batch from writing.
  writes = 0;
  const auto stopped = monitor::writeCells(client, want, cells, &stop);
  EXPECT_TRUE(stopped.written.empty());
  EXPECT_EQ(stopped.notWritten.size(), 16u);
  EXPECT_EQ(writes, 0);
}

TEST(ConfigEdit, AfterWriteMarksOnlyCellsThatDidNotReadBack) {
  ConfigEdit e;
  e.setRead(Sample());
  ASSERT_TRUE(e.setText({0, Field::K}, "1234").ok());
  ASSERT_TRUE(e.setText({1, Field::B}, "77").ok());
  ASSERT_TRUE(e.setText({2, Field::Type}, "J").ok());
  module::ModuleConfig back = Sample();
  back.channels[0].k = 1234;  // taken
  back.channels[1].b = 0;     // not taken
  // The arguments are the cells written, the cells refused and the read-back. A write that was
  // answered is still checked: CH2's B was accepted but reads 0 instead of 77, so it is marked
  // just like the refused type of CH3.
  e.afterWrite({{0, Field::K}, {1, Field::B}}, {{2, Field::Type}}, back);
  EXPECT_FALSE(e.mismatch({0, Field::K}));
  EXPECT_FALSE(e.edited({0, Field::K}));
  EXPECT_TRUE(e.mismatch({1, Field::B}));
  EXPECT_EQ(e.readBackText({1, Field::B}), "0");
  EXPECT_TRUE(e.edited({1, Field::B}));  // still shown as wanted, for another try
  EXPECT_TRUE(e.mismatch({2, Field::Type}));
  // No read-back at all: every cell sent is marked.
  ConfigEdit f;
  f.setRead(Sample());
  ASSERT_TRUE(f.setText({0, Field::K}, "5").ok());
  f.afterWrite({{0, Field::K}}, {}, std::nullopt);
  EXPECT_TRUE(f.mismatch({0, Field::K}));
  // Either there is no read-back text or it differs from the wanted value; an unconfirmed 5 must
  // not appear as read from the module.
  EXPECT_FALSE(f.readBackText({0, Field::K}).has_value() && *f.readBackText({0, Field::K}) == "5");
}

}  // namespace
