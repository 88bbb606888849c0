#pragma once
#include <cstdio>
#include <optional>
#include <string_view>

namespace ui {

// --help (-h) and --version of a window program, answered before Qt starts so
// that they work without a display. Returns the exit code when one was given.
inline std::optional<int> AnswerTextOptions(int argc, char** argv, const char* usage, const char* program,
                                            const char* version) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("%s %s\n", program, version);
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace ui
