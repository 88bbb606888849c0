// The catalogue as data: every row in both languages with the same values,
// no English twice; the formatting of values; the language of a locale; and
// cli/'s sources scanned for a text the user reads that is not in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/LanguageChecks.h"
#include "texts/Catalogue.h"

namespace {

using texts::Language;
using testsupport::hasCjk;

// %1..%9 of a text, as many times as each stands (a text may name one twice).
std::multiset<char> placeholders(std::string_view s) {
  std::multiset<char> out;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (s[i + 1] == '%') ++i;
    else if (s[i + 1] >= '1' && s[i + 1] <= '9') out.insert(s[i + 1]);
  }
  return out;
}

// Words a reader must be given in Chinese: the English with its values,
// options (--port), names in capitals (FILE, COMn, QV64K) and lines like
// 8N1 taken out; three letters or more.
bool needsWords(std::string s) {
  s = std::regex_replace(s, std::regex("%[1-9]|--?[a-z][a-z0-9-]*|\\b[A-Z][A-Za-z0-9_]*\\b|\\bqv64k[a-z-]*|\\b[a-z]+://"), " ");
  for (const char* unit : {"bit/s", "ms", "min"}) s = std::regex_replace(s, std::regex(std::string("\\b") + unit + "\\b"), " ");
  return std::regex_search(s, std::regex("[a-z]{3}"));
}

TEST(Catalogue, WordsAreToldFromNamesAndValues) {
  EXPECT_TRUE(needsWords("sensor type name"));
  EXPECT_TRUE(needsWords("--port %1: empty"));
  EXPECT_FALSE(needsWords("--port %1"));
  EXPECT_FALSE(needsWords("%1 bit/s, %2"));
  EXPECT_FALSE(needsWords("COM%1 FILE QV64K 8N1"));
}

TEST(Catalogue, EveryTextHasBothLanguagesWithTheSameValues) {
  ASSERT_GT(texts::entries().size(), 100u);
  std::set<std::string_view> english;
  for (const texts::Entry& e : texts::entries()) {
    SCOPED_TRACE(e.en);
    const std::string_view en = e.en, zh = e.zh;
    ASSERT_FALSE(en.empty());
    ASSERT_FALSE(zh.empty());
    EXPECT_TRUE(english.insert(en).second) << "twice: only the first row would ever be said";
    EXPECT_EQ(placeholders(en), placeholders(zh)) << zh;
    EXPECT_FALSE(hasCjk(en)) << "English with Chinese in it";
    if (needsWords(e.en)) {
      EXPECT_TRUE(hasCjk(zh)) << "no Chinese words for it: " << zh;
    }
  }
}

TEST(Catalogue, FormatsValuesInTheOrderOfTheLanguage) {
  const struct {
    const char* pattern;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"%1 of %2", {"3", "16"}, "3 of 16"},
      {"第 %2 个中的 %1", {"3", "16"}, "第 16 个中的 3"},
      {"COM%1 and %1", {"5"}, "COM5 and 5"},
      {"100%% at %1", {"x"}, "100% at x"},
      {"%1 and %2", {"a"}, "a and %2"},  // a value missing stays visible
      {"%1", {"%2"}, "%2"},              // a value is never read as a pattern
      {"trailing %", {}, "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(texts::format(c.pattern, c.args), c.out) << c.pattern;
  EXPECT_EQ(texts::say(Language::English, "station %1: %2", 7, std::string("no answer")), "station 7: no answer");
  EXPECT_EQ(texts::say(Language::Chinese, "station %1: %2", 7, "无应答"), "站号 7：无应答");
  // Both languages from the same values; a list grows with the language's separator.
  const texts::Both b = texts::appended(texts::both("%1 off in the module", "CH2"), texts::both("no sensor fault"));
  EXPECT_EQ(b.en, "CH2 off in the module; no sensor fault");
  EXPECT_EQ(b.in(Language::Chinese), "CH2 在模块中未启用；没有传感器故障");
}

TEST(Catalogue, LanguageOfTheLocale) {
  const struct {
    const char *all, *messages, *lang;
    Language out;
  } cases[] = {
      {"", "", "", Language::English},
      {"", "", "zh_CN.UTF-8", Language::Chinese},
      {"", "", "zh", Language::Chinese},
      {"", "zh_TW", "en_US.UTF-8", Language::Chinese},
      {"", "en_GB", "zh_CN.UTF-8", Language::English},
      {"C", "zh_CN", "zh_CN", Language::English},
      {"zh_SG.UTF-8", "en", "en", Language::Chinese},
      {"", "", "de_DE.UTF-8", Language::English},
      {"", "", "POSIX", Language::English},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts::languageOfLocale(c.all, c.messages, c.lang), c.out) << c.all << "|" << c.messages << "|" << c.lang;
  EXPECT_EQ(texts::languageNamed("en"), Language::English);
  EXPECT_EQ(texts::languageNamed("zh"), Language::Chinese);
  EXPECT_EQ(texts::languageNamed("zh_CN"), std::nullopt);
  EXPECT_EQ(texts::languageNamed(""), std::nullopt);
}

// The string literals of a C++ source with their lines: adjacent literals
// joined, escapes read, comments and character literals skipped.
std::vector<std::pair<std::string, int>> literals(const std::string& src) {
  std::vector<std::pair<std::string, int>> out;
  bool joining = false;
  int line = 1;
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c == '\n') ++line;
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i) - 1;
      continue;
    }
    if (src.compare(i, 2, "/*") == 0) {
      const size_t end = src.find("*/", i);
      line += static_cast<int>(std::count(src.begin() + static_cast<long>(i), src.begin() + static_cast<long>(end), '\n'));
      i = end + 1;
      continue;
    }
    if (c == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(src[i - 1]))) continue;  // 10'000
    if (c == '\'') {
      size_t j = i + 1;
      while (src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
      i = j;
      joining = false;
      continue;
    }
    if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
      const size_t open = src.find('(', i);
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const size_t end = src.find(close, open);
      out.emplace_back(src.substr(open + 1, end - open - 1), line);
      line += static_cast<int>(std::count(src.begin() + static_cast<long>(open), src.begin() + static_cast<long>(end), '\n'));
      i = end + close.size() - 1;
      joining = false;
      continue;
    }
    if (c == '"') {
      std::string s;
      size_t j = i + 1;
      for (; src[j] != '"'; ++j) {
        if (src[j] != '\\') {
          s += src[j];
          continue;
        }
        const char e = src[++j];
        s += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      }
      if (joining) out.back().first += s;
      else out.emplace_back(s, line);
      joining = true;
      i = j;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) joining = false;
  }
  return out;
}

TEST(Catalogue, TheScanReadsLiteralsAsTheCompilerDoes) {
  const auto l = literals("a = \"one \"\n  \"two\"; // \"not this\"\nb = '\"'; c = 10'000; d = \"x\\\"y\"; /* \"nor\" */ e(\"z\");");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], std::make_pair(std::string("one two"), 1));
  EXPECT_EQ(l[1].first, "x\"y");
  EXPECT_EQ(l[2], std::make_pair(std::string("z"), 3));
}

// Every literal of cli/ that a user reads (words: a space and three letters,
// or Chinese) is a text of the catalogue, or one of these, each for its reason.
TEST(Catalogue, NoTextOfTheCommandLineProgramEscapesIt) {
  const std::set<std::string> allowed = {
      "qv64k-cli: ", "qv64k-cli ",  // the program's name before a message, its version
      "qv64k-cli watch ",           // watch's title: the name, then the port
      " is required", "A subcommand",  // CLI11's own words, read to be said again
      " bit/s 8",                      // a line's settings: 9600 bit/s 8N1
      "%lld min %lld s",               // a duration: units only
      "exception ", "? (exception ",   // status names in CSV, watch cells and --json, data
      "发送: ", "接收: ", "  异常码: ",     // the -v trace: the same in both languages
  };
  std::set<std::string> english;
  for (const texts::Entry& e : texts::entries()) english.insert(e.en);
  size_t files = 0, seen = 0;
  for (const auto& f : std::filesystem::directory_iterator(std::string(QV64K_SOURCE_DIR) + "/cli")) {
    const std::string ext = f.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    ++files;
    std::ifstream in(f.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    for (const auto& [s, line] : literals(text.str())) {
      const bool words = (s.find(' ') != std::string::npos && std::regex_search(s, std::regex("[A-Za-z]{3}"))) || hasCjk(s);
      if (!words) continue;
      ++seen;
      EXPECT_TRUE(english.count(s) || allowed.count(s))
          << f.path().filename().string() << ":" << line << ": \"" << s << "\" is not in texts/Entries.h";
    }
  }
  EXPECT_GT(files, 10u);
  EXPECT_GT(seen, 200u) << "the scan reads the literals";
}

}  // namespace
