#pragma once
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Environment.h"
#include "modbus/LineClock.h"
#include "platform/PortSettings.h"
#include "tests/support/TempDir.h"

namespace clitest {

using TempDir = testsupport::TempDir;

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// "a,,b" is {"a", "", "b"}: every cell, empty ones too.
inline std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

struct Ran {
  int code = -1;
  std::string out, err;
};

// qv64k-cli run in this process with a device folder of its own (empty, so
// only [Ports] entries number ports) and a chosen serial layer.
struct Harness {
  platform::PortSettings* ports = nullptr;
  modbus::LineClock* clock = nullptr;
  std::string devDir;
  std::function<std::unique_ptr<platform::SerialLayer>(platform::PortSettings&, const std::string&)> makeLayer;
  std::function<std::chrono::system_clock::time_point()> wallClock;
  const std::atomic<bool>* interrupted = nullptr;
  bool outIsTerminal = false;
  std::function<int()> outColumns;
  // The process environment the program sees (LC_ALL, LC_MESSAGES, LANG):
  // empty unless a test sets it, so that the user's locale never reaches a test.
  std::map<std::string, std::string> variables;
  // The build's renderer: a test program is not where qv64k-cli is.
#ifdef QV64K_PDF_LIBRARY
  std::string pdfLibrary = QV64K_PDF_LIBRARY;
#else
  std::string pdfLibrary;
#endif

  Ran run(const std::vector<std::string>& args) const {
    std::ostringstream out, err;
    cli::Environment env(out, err, *ports, *clock);
    env.devDir = devDir;
    if (makeLayer) env.makeLayer = makeLayer;
    if (wallClock) env.wallClock = wallClock;
    env.interrupted = interrupted;
    env.outIsTerminal = outIsTerminal;
    env.outColumns = outColumns;
    env.pdfLibrary = pdfLibrary;
    env.variable = [vars = variables](const char* name) {
      const auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    Ran r;
    r.code = cli::run(args, env);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
};

}  // namespace clitest

#include "platform/SerialLayer.h"

namespace clitest {

// Hands every call on to a layer the test keeps, so the test can look at it
// after the program has let go of its own.
class ForwardingLayer final : public platform::SerialLayer {
 public:
  explicit ForwardingLayer(platform::SerialLayer& to) : to_(to) {}
  int sio_open(int p) override { return to_.sio_open(p); }
  int sio_close(int p) override { return to_.sio_close(p); }
  int sio_ioctl(int p, int b, int m) override { return to_.sio_ioctl(p, b, m); }
  int sio_flowctrl(int p, int m) override { return to_.sio_flowctrl(p, m); }
  int sio_DTR(int p, int s) override { return to_.sio_DTR(p, s); }
  int sio_RTS(int p, int s) override { return to_.sio_RTS(p, s); }
  int sio_getbaud(int p) override { return to_.sio_getbaud(p); }
  int sio_read(int p, uint8_t* b, int n) override { return to_.sio_read(p, b, n); }
  int sio_waitInput(int p, int64_t us) override { return to_.sio_waitInput(p, us); }
  int sio_write(int p, const uint8_t* b, int n) override { return to_.sio_write(p, b, n); }
  int sio_SetWriteTimeouts(int p, int t) override { return to_.sio_SetWriteTimeouts(p, t); }
  int sio_GetWriteTimeouts(int p, int* t) override { return to_.sio_GetWriteTimeouts(p, t); }

 private:
  platform::SerialLayer& to_;
};

}  // namespace clitest
