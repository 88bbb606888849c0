// The two windows answer --help and --version as text, without a display and
// without starting Qt.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// The program with no display at all and no Qt platform chosen.
Outcome RunBare(const std::string& exe, const std::string& args) {
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + exe + "' " + args + " 2>&1";
  Outcome r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

struct Program {
  const char* name;
  const char* exe;
  const char* section;  // of the settings file its usage names
};

class WindowHelp : public ::testing::TestWithParam<Program> {};

TEST_P(WindowHelp, UsageAndVersionWithoutADisplay) {
  const Program& p = GetParam();
  for (const char* flag : {"--help", "-h"}) {
    const Outcome r = RunBare(p.exe, flag);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
    EXPECT_EQ(r.out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(p.section), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("qt.qpa"), std::string::npos) << r.out;  // Qt never started
  }
  const Outcome v = RunBare(p.exe, "--version");
  ASSERT_TRUE(WIFEXITED(v.status)) << v.out;
  EXPECT_EQ(WEXITSTATUS(v.status), 0);
  EXPECT_EQ(v.out, std::string(p.name) + " " + QV64K_VERSION + "\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowHelp,
                         ::testing::Values(Program{"qv64k", QV64K_EXE, "[Config]"},
                                           Program{"qv64k-monitor", QV64K_MONITOR_EXE, "[Monitor]"}),
                         [](const auto& info) { return info.index == 0 ? std::string("Tool") : std::string("Monitor"); });

}  // namespace
