#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Environment.h"
#include "modbus/Result.h"
#include "modbus/RtuMaster.h"

namespace cli {

// Every option and argument as typed; the command that uses one checks it.
struct Args {
  // Common options.
  std::optional<std::string> port, baud, parity, stopBits, station, timeout, retries;
  // Every --port in order (port is the first): several lines for scan and log.
  std::vector<std::string> ports;
  bool json = false;
  bool verbose = false;
  // Options of single commands.
  std::optional<std::string> ch, from, to, bauds, stations, period, count, duration, out;
  bool force = false, withComm = false, dryRun = false, channelsOnly = false, thorough = false;
  // commission, calibrate, report.
  std::optional<std::string> report, record, reference, samples, tolerance, interval, settle;
  bool stopOnError = false;
  // Positional: the value of a set command, the FILE of backup/restore/diff.
  std::optional<std::string> value, file;
};

// The bus as the common options give it.
struct Bus {
  std::string portText;  // as typed
  int portNumber = 0;    // 1..100
  bool isPath = false;
  modbus::LineSettings line;
  int station = 1;
  modbus::MasterOptions options;
  bool timeoutGiven = false, retriesGiven = false;
};

int exitCodeOf(modbus::Status s);

// One run of a command: the checked options, the port once opened, and the
// one way errors reach stderr.
class Context {
 public:
  Context(Environment& env, const Args& args) : env(env), args(args) {}
  ~Context();

  // Checks the common options (all but the port when `needPort` is false).
  // Errors: BadInput naming the option.
  modbus::Result<void> parseBus(bool needPort = true);
  // Opens the port with `bus.line`; the master keeps it for the command.
  modbus::Result<modbus::RtuMaster*> open();
  // A serial layer without a master (find opens ports itself).
  modbus::Result<platform::SerialLayer*> layer();
  modbus::RtuMaster* master() { return master_.get(); }

  // "qv64k-cli: <describe(e)>" on stderr; the exit code of e.
  int fail(const modbus::Error& e);
  // A usage error: one line on stderr, exit 1.
  int usage(const std::string& message);
  // --from and --to, default 1..247. Returns -1, or usage()'s exit code.
  int stationRange(int& from, int& to);
  // Progress on stderr, only when it is a terminal: one line drawn over.
  void progress(const std::string& line);
  void endProgress();
  // -v: frames in hex on stderr, as the window's monitor shows them.
  modbus::FrameCallback frameTrace();
  // `message` with the port named as typed (a path given with --port).
  std::string portLabeled(std::string message) const;

  Environment& env;
  const Args& args;
  Bus bus;

 private:
  std::unique_ptr<platform::PortSettings> pathPorts_;
  std::unique_ptr<platform::SerialLayer> layer_;
  std::unique_ptr<modbus::RtuMaster> master_;
  size_t progressWidth_ = 0;
};

}  // namespace cli
