// Terminal columns of UTF-8 text: Chinese two each, never cut inside a
// character.
#include <gtest/gtest.h>

#include "texts/Columns.h"

namespace {

TEST(Columns, ChineseIsTwoColumnsAndIsNeverCutInside) {
  struct Case {
    const char* text;
    size_t columns;
    size_t width;
    const char* fitted;
  };
  const Case cases[] = {
      {"", 0, 3, ""},
      {"23.5", 4, 3, "23."},
      {"关", 2, 8, "关"},
      {"无应答 自 09:15", 15, 5, "无应"},     // 4 columns: the third character would make 6
      {"站号 1：正常", 12, 7, "站号 1"},      // "：" is full width
      {"°C Ω", 4, 2, "°C"},                   // two bytes each, one column
      {"\xE5\x85", 2, 1, "\xE5"},             // a broken sequence: a column a byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(texts::columns(c.text), c.columns);
    EXPECT_EQ(texts::fitColumns(c.text, c.width), c.fitted);
  }
  EXPECT_EQ(texts::padLeft("关", 8), "      关");
  EXPECT_EQ(texts::padRight("站", 4), "站  ");
  EXPECT_EQ(texts::padLeft("-3276.8!", 4), "-3276.8!");
}

}  // namespace
