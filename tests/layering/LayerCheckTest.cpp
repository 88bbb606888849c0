// The layering table against the tree: includes and links. First the checker
// on a small tree of its own with deliberate faults, then the real tree.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "tests/layering/LayerCheck.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text, not as an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Plain strings let a test compare the whole report, order included, and print readable
// differences.
std::vector<std::string> Described(const std::vector<layering::Violation>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(layering::describe(v));
  return out;
}

// Gives each test an empty temporary directory as its source root, removed again afterwards, so a
// test sees only the files it wrote.
class FixtureTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "layering-XXXXXX").string();
    // mkdtemp writes the final name over the six X's in place, so it needs the string's own
    // writable buffer; root is taken from it afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // check reads it.
    std::ofstream(root / file, std::ios::binary) << text;
  }
  layering::Table table(const std::string& text) {
    layering::Table t;
    std::string err;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a Table cannot do.
    EXPECT_TRUE(layering::parseTable(text, t, err)) << err;
    return t;
  }
  layering::Targets targets(const std::string& text) {
    layering::Targets t;
    std::string err;
    EXPECT_TRUE(layering::parseTargets(text, t, err)) << err;
    return t;
  }
  fs::path root;
};

// sim may use platform_core but not platform, though both live in platform/. app has no entry in
// kTargets, so its folder comes from its name.
const char kTable[] =
    "# a small house\n"
    "platform_core:\n"
    "platform: platform_core   # the Qt seams\n"
    "codec:\n"
    "sim: codec platform_core\n"
    "app: *\n"
    "unchecked: tests\n";

// extra is missing from kTable, and sim's link to platform is one the table forbids.
// Threads::Threads is no library of the table and must raise nothing.
const char kTargets[] =
    "library platform_core platform\n"
    "file platform_core platform/SerialLayer.h\n"
    "file platform_core platform/Posix.cpp\n"
    "library platform platform\n"
    "file platform platform/Timer.h\n"
    "link platform platform_core\n"
    "library codec codec\n"
    "library sim sim\n"
    "link sim codec\n"
    "link sim platform\n"
    "link sim Threads::Threads\n"
    "library extra extra\n";

TEST_F(FixtureTree, EachBadIncludeAndLinkIsNamedWithFileAndLine) {
  write("platform/SerialLayer.h", "#pragma once\n#include <vector>\n");
  write("platform/Timer.h", "#pragma once\n#include \"platform/SerialLayer.h\"\n");
  // Timer.h lies in the same folder but belongs to platform, which platform_core may not use. The
  // blanks after # must not hide the include.
  write("platform/Posix.cpp", "// no Qt here\n#  include \"platform/Timer.h\"\n");
  write("codec/Crc.h", "#pragma once\n");
  write("codec/Crc.cpp",
        "#include \"codec/Crc.h\"\n"
        "// #include \"platform/Timer.h\" in a comment does not count\n"
        "#include \"platform/SerialLayer.h\"\n"
        "#include <platform/Timer.h>\n"
        "#include \"gtest/gtest.h\"\n");
  // Not listed in kTargets, so it counts as codec's by its first folder.
  write("codec/deep/Table.h", "#include \"sim/Loop.h\"\n");
  write("sim/Loop.h", "#pragma once\n#include \"codec/Crc.h\"\n#include \"platform/SerialLayer.h\"\n");
  // Three cases: a header beside the file, which is not checked, an unchecked folder, and a folder
  // that exists but is no library.
  write("sim/Loop.cpp", "#include \"Loop.h\"\n#include \"tests/support/Fake.h\"\n#include \"docs/notes.h\"\n");
  write("sim/CMakeLists.txt",
        "add_library(sim STATIC Loop.cpp)\ntarget_link_libraries(sim\n  PUBLIC codec platform)\n");
  write("extra/CMakeLists.txt", "# more\nadd_library(extra STATIC x.cpp)\n");
  write("app/main.cpp", "#include \"sim/Loop.h\"\n#include \"platform/Timer.h\"\n");
  // tests is no library of the table, so its own includes are not read and this one goes
  // unreported.
  write("tests/support/Fake.h", "#include \"app/anything.h\"\n");
  // Makes docs/ exist below the root; without it the include in sim/Loop.cpp would pass as a
  // foreign header.
  write("docs/notes.h", "\n");

  // The order is part of the check: the missing library first, then includes by folder, path and
  // line, then links.
  EXPECT_EQ(
      Described(layering::check(root, table(kTable), targets(kTargets))),
      (std::vector<std::string>{
          "extra/CMakeLists.txt:2: library extra is not in the layering table",
          "codec/Crc.cpp:3: codec may not include platform/SerialLayer.h (platform_core); it may use nothing of ours",
          "codec/deep/Table.h:1: codec may not include sim/Loop.h (sim); it may use nothing of ours",
          "platform/Posix.cpp:2: platform_core may not include platform/Timer.h (platform); it may use nothing of ours",
          "sim/Loop.cpp:2: sim may not include tests/support/Fake.h (tests/ is no library)",
          "sim/Loop.cpp:3: docs/notes.h: docs/ is no library of the layering table",
          "sim/CMakeLists.txt:2: sim links platform; it may use codec, platform_core",
      }));
}

// The included headers need not exist: codec/ is not even written here. Only the text of the
// include and the table decide.
TEST_F(FixtureTree, AGoodTreePasses) {
  write("platform/Timer.h", "#include \"platform/SerialLayer.h\"\n");
  write("sim/Loop.cpp", "#include \"codec/Crc.h\"\n#include \"sim/Loop.h\"\n");
  write("app/main.cpp", "#include \"sim/Loop.h\"\n#include \"platform/Timer.h\"\n");
  layering::Targets t = targets(kTargets);
  // extra has no line in kTable and would be reported.
  t.libraries.erase("extra");
  // Replaces the links from kTargets, among them the forbidden one to platform.
  t.libraries["sim"].links = {"codec", "platform_core", "Threads::Threads"};
  EXPECT_EQ(Described(layering::check(root, table(kTable), t)), std::vector<std::string>{});
}

// The last two rows show which line is blamed: the second naming of codec, and the line that uses
// the unknown name, with the blank line counted.
TEST(LayerTable, BadTablesAreRefused) {
  const struct {
    const char* text;
    const char* error;
  } table[] = {
      {"codec\n", "line 1: expected \"library: what it may use\""},
      {"a b: c\n", "line 1: expected \"library: what it may use\""},
      {"codec:\ncodec: platform\nplatform:\n", "line 2: codec named twice"},
      {"codec:\n\nserial: platfrom\n", "line 3: platfrom is no library of the table"},
  };
  for (const auto& row : table) {
    layering::Table t;
    std::string err;
    EXPECT_FALSE(layering::parseTable(row.text, t, err)) << row.text;
    EXPECT_EQ(err, row.error) << row.text;
  }
}

// The real tree, with the table of the repository and what CMake configured.
class RealTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(layering::parseTable(ReadFile(root / "tests/layering/layers.txt"), table, err)) << err;
    // Empty text parses without error, so a targets file that could not be read shows only in the
    // owner checks that follow.
    ASSERT_TRUE(layering::parseTargets(ReadFile(QV64K_LAYER_TARGETS), targets, err)) << err;
    // The export from CMake is live: the two libraries of platform/ are told apart.
    ASSERT_EQ(targets.owner["platform/SerialLayer.h"], "platform_core");
    // For a file that is not listed, operator[] gives an empty owner, which fails the comparison.
    ASSERT_EQ(targets.owner["platform/WindowTimer.h"], "platform");
  }
  const fs::path root = QV64K_SOURCE_DIR;
  layering::Table table;
  layering::Targets targets;
};

TEST_F(RealTree, EveryIncludeAndLinkIsAllowed) {
  // ADD_FAILURE does not end the test, so one run lists all violations.
  for (const auto& v : layering::check(root, table, targets)) ADD_FAILURE() << layering::describe(v);
}

// Shows that check really reaches the real files and links: had it looked at nothing,
// EveryIncludeAndLinkIsAllowed would pass as well, but this test would fail.
TEST_F(RealTree, ATighterTableIsBroken) {
  // Were serial not to stand on platform, its includes and its link would say so.
  table.allowed["serial"] = {};
  bool include = false, link = false;
  for (const auto& v : layering::check(root, table, targets)) {
    // The slash in "platform/" picks out include messages, which quote a path; a link message
    // names the bare library.
    include |= v.file.starts_with("serial/") && v.line > 0 && v.message.find("platform/") != std::string::npos;
    link |= v.file == "serial/CMakeLists.txt" && v.message == "serial links platform; it may use nothing of ours";
  }
  EXPECT_TRUE(include);
  EXPECT_TRUE(link);
}

}  // namespace
