// The windows' Chinese line of each outcome: one table, the errors made by
// the master itself where it can make them, each figure carried over and no
// English word left.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "modbus/ErrorTexts.h"
#include "modbus/Framing.h"
#include "modbus/RtuMaster.h"
#include "tests/modbus/Hex.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

namespace {

using modbus::Error;
using modbus::Status;

std::vector<uint8_t> WithCrc(std::vector<uint8_t> f) {
  const uint16_t c = modbus::crc16(f);
  f.push_back(static_cast<uint8_t>(c & 0xFF));
  f.push_back(static_cast<uint8_t>(c >> 8));
  return f;
}

// What the master says when the line does `line` to a read of station 7.
Error FromMaster(const std::function<void(testsupport::FakeSerialLayer&)>& line, int port = 3) {
  testsupport::FakeSerialLayer layer;
  layer.usable = {3};
  testsupport::ManualLineClock clock;
  line(layer);
  modbus::RtuMaster m(layer, clock, port);
  if (auto r = m.open({.baud = 9600}); !r) return r.error();
  m.setOptions({.timeoutMs = 139, .retries = 0});
  auto r = m.readRegisters(7, 0x28, 16);
  return r ? Error{} : r.error();
}

struct TextCase {
  const char* name;
  Error error;
  std::string chinese;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::vector<TextCase> Cases() {
  using testsupport::FakeSerialLayer;
  return {
      {"NoAnswer", FromMaster([](FakeSerialLayer&) {}), "无应答: 站 7 在 139 ms 内没有回复"},
      {"PortCannotOpen", FromMaster([](FakeSerialLayer& l) { l.results["sio_open"] = -3; }), "串口错误: COM3 无法打开"},
      {"NoSuchPort", FromMaster([](FakeSerialLayer& l) { l.results["sio_open"] = -2; }, 1), "串口错误: COM1 不存在"},
      {"PortBusy", FromMaster([](FakeSerialLayer& l) { l.results["sio_open"] = -4; }), "串口错误: COM3 被其他程序占用"},
      {"Exception",
       FromMaster([](FakeSerialLayer& l) {
         l.onWrite = [&l](int, const std::vector<uint8_t>&) { l.feed(WithCrc({0x07, 0x83, 0x02})); };
       }),
       "异常 02 (非法数据地址): 站 7, 功能码 3"},
      {"CutShort",
       FromMaster([](FakeSerialLayer& l) {
         l.onWrite = [&l](int, const std::vector<uint8_t>&) { l.feed({0x07, 0x03, 0x20, 0x00}); };
       }),
       "CRC 校验错误: 站 7: 应答在 4 字节后中断"},
      {"WrongStation",
       FromMaster([](FakeSerialLayer& l) {
         l.onWrite = [&l](int, const std::vector<uint8_t>&) {
           std::vector<uint8_t> f = {0x05, 0x03, 0x20};
           f.resize(35, 0);
           l.feed(WithCrc(f));
         };
       }),
       "应答来自其他站: 询问站 7, 站 5 应答"},
      {"ReadFailed", {Status::PortError, 0, "COM3: read device gone (hung up)"}, "串口错误: COM3: 读取 设备已断开"},
      {"WriteTimedOut", {Status::PortError, 0, "COM2: write timed out after 3 bytes"}, "串口错误: COM2: 写入 3 字节后超时"},
      {"Attempts", {Status::NoAnswer, 0, "station 1, no reply within 1000 ms (3 attempts)"},
       "无应答: 站 1 在 1000 ms 内没有回复 (共尝试 3 次)"},
      {"UnknownException", {Status::Exception, 0x11, "station 2, function 6"}, "异常 11 (未知): 站 2, 功能码 6"},
      {"LogFile", {Status::FileError, 0, "/tmp/日志/t.csv: Permission denied"}, "文件错误: /tmp/日志/t.csv: 权限不够"},
      {"ConfigFileExists", {Status::FileError, 0, "/tmp/a.json: exists (not overwritten)"},
       "文件错误: /tmp/a.json: 已存在 (未覆盖)"},
      {"BadSpeed", {Status::BadInput, 0, "7200 bit/s is not a speed of the port"}, "输入有误: 串口不支持 7200 bit/s"},
      {"StatusOnly", {Status::NoAnswer, 0, ""}, "无应答"},
      {"NotConnected", {Status::PortError, 0, "not connected"}, "串口错误: 未连接"},
  };
}

class ChineseText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ChineseText, EachStatusHasItsChineseLineWithItsFigures) {
  const TextCase& c = GetParam();
  EXPECT_EQ(modbus::describeChinese(c.error), c.chinese) << "English: " << modbus::describe(c.error);
  // Beyond paths: no word of English (COM, CRC, ms and bit/s are the figures' own).
  std::string rest = std::regex_replace(c.chinese, std::regex(R"(/[^ :]*)"), "");
  rest = std::regex_replace(rest, std::regex(R"(COM\d+|CRC|ms|bit)"), "");
  EXPECT_FALSE(std::regex_search(rest, std::regex("[A-Za-z]{2,}"))) << rest;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ChineseText, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Every status and exception code says itself in both languages: the English
// line has no Chinese, the Chinese line has Chinese, and the two lines the
// programs show come from the same row.
bool HasChinese(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0xE4 && c <= 0xE9) return true;  // a lead byte of U+4E00..U+9FFF in UTF-8
  return false;
}

TEST(ErrorTexts, EveryStatusHasBothLanguagesFromOneRow) {
  for (size_t i = 0; i < std::size(modbus::kStatusTexts); ++i) {
    const auto s = static_cast<Status>(i);
    SCOPED_TRACE(modbus::statusText(s));
    const modbus::TwoLanguages& row = modbus::kStatusTexts[i].text;
    EXPECT_EQ(modbus::statusText(s), std::string(row.english));
    EXPECT_EQ(modbus::statusTextChinese(s), std::string(row.chinese));
    // The lines shown start with the row's words (an exception adds its code).
    EXPECT_EQ(modbus::describe({s, 0, "x"}).rfind(row.english, 0), 0u);
    EXPECT_EQ(modbus::describeChinese({s, 0, "x"}).rfind(row.chinese, 0), 0u);
    EXPECT_FALSE(HasChinese(row.english));
    EXPECT_TRUE(HasChinese(row.chinese));
  }
  EXPECT_EQ(modbus::statusText(static_cast<Status>(99)), std::string(modbus::kUnknownStatus.english));
  EXPECT_EQ(modbus::statusTextChinese(static_cast<Status>(99)), std::string(modbus::kUnknownStatus.chinese));
}

TEST(ErrorTexts, EveryExceptionCodeHasBothLanguages) {
  for (const modbus::ExceptionTexts& e : modbus::kExceptionTexts) {
    SCOPED_TRACE(e.code);
    const Error err{Status::Exception, e.code, ""};
    char code[4];
    std::snprintf(code, sizeof code, "%02X", e.code);
    EXPECT_EQ(modbus::describe(err), std::string("exception ") + code + " (" + e.text.english + ")");
    EXPECT_EQ(modbus::describeChinese(err), std::string("异常 ") + code + " (" + e.text.chinese + ")");
    EXPECT_FALSE(HasChinese(e.text.english));
    EXPECT_TRUE(HasChinese(e.text.chinese));
  }
}
