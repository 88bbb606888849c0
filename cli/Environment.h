#pragma once
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "modbus/LineClock.h"
#include "platform/PortResolver.h"
#include "platform/PortSettings.h"
#include "platform/SerialLayer.h"
#include "texts/Language.h"

namespace cli {

// Everything a command talks to, handed in so that tests run the program in
// their own process: streams, [Ports], the device folder, the serial layer,
// the clocks and the Ctrl-C flag.
struct Environment {
  Environment(std::ostream& out, std::ostream& err, platform::PortSettings& portSettings, modbus::LineClock& clock)
      : out(out), err(err), portSettings(portSettings), clock(clock) {}
  std::ostream& out;  // results only
  std::ostream& err;  // errors, progress, -v frames, statistics
  platform::PortSettings& portSettings;
  modbus::LineClock& clock;
  std::string devDir = "/dev";
  std::string sysDir = "/sys";  // doctor reads the adapter's latency timer there
  bool errIsTerminal = false;                      // progress lines only on a terminal
  bool outIsTerminal = false;                      // watch redraws its table in place
  // Columns of the terminal on stdout, asked at each redraw (it may be
  // resized); empty or 0: 80.
  std::function<int()> outColumns;
  const std::atomic<bool>* interrupted = nullptr;  // Ctrl-C: ends log and scans cleanly
  // Wall clock for time stamps.
  std::function<std::chrono::system_clock::time_point()> wallClock = [] { return std::chrono::system_clock::now(); };
  // The PDF renderer library; empty: beside the program (commission/PdfLibrary.h).
  std::string pdfLibrary;
  // Empty: makeSerialLayer / listPorts of SerialLayerFactory.h.
  std::function<std::unique_ptr<platform::SerialLayer>(platform::PortSettings&, const std::string&)> makeLayer;
  std::function<std::vector<platform::PortMapping>(platform::PortSettings&, const std::string&)> listPorts;
  // A variable of the process environment; empty when it is not set. Tests
  // give their own, so that the user's locale does not reach them.
  std::function<std::string(const char*)> variable = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  // The language without --lang: LC_ALL, LC_MESSAGES, LANG.
  texts::Language localeLanguage() const {
    return texts::languageOfLocale(variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG"));
  }
};

// Exit codes of qv64k-cli.
enum ExitCode : int {
  kExitDone = 0,
  kExitUsage = 1,      // bad usage or input; nothing was sent
  kExitNoAnswer = 2,   // no answer, or no valid one
  kExitException = 3,  // the module answered with an exception
  kExitDiffers = 4,    // read back differs (diff: module and file differ)
  kExitPort = 5,       // the port cannot be opened, is busy, or is gone
  kExitFile = 6,       // a file cannot be written (backup, log --out) after the module was read
  kExitCheckFailed = 7,  // commission, calibrate: a check of the readings failed
  // Ctrl-C ended a restore before every station was written (the shell's
  // code for an interrupt).
  kExitInterrupted = 130,
};

// Runs qv64k-cli with `args` (without the program name); returns the exit code.
int run(const std::vector<std::string>& args, Environment& env);

}  // namespace cli
