#pragma once
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/Environment.h"
#include "modbus/LinkStats.h"
#include "modbus/Result.h"
#include "modbus/RtuMaster.h"
#include "module/ConfigFile.h"
#include "module/ModuleClient.h"
#include "texts/Catalogue.h"

namespace cli {

// Every option and argument as typed; the command that uses one checks it.
struct Args {
  // Common options.
  std::optional<std::string> port, baud, parity, stopBits, station, timeout, retries;
  // Every --port in order (port is the first): several lines for scan and log.
  std::vector<std::string> ports;
  // The --stations of each of `ports` (as many): its own when more than one
  // --stations was given and one follows that --port before the next, else
  // the one given before every port (or the only one). Empty: `stations`
  // for every line.
  std::vector<std::optional<std::string>> portStations;
  bool json = false;
  bool verbose = false;
  std::optional<std::string> lang;  // read before parsing (Cli.cpp); here so the parser knows the option
  // Options of single commands.
  std::optional<std::string> ch, from, to, bauds, stations, period, count, duration, out;
  bool force = false, withComm = false, dryRun = false, channelsOnly = false, thorough = false;
  // commission, calibrate, report.
  std::optional<std::string> report, record, reference, samples, tolerance, interval, settle;
  // Every --report in order (report is the first): one report in several formats.
  std::vector<std::string> reports;
  bool stopOnError = false;
  // log.
  bool bom = false, stopOnPortError = false;
  // export: the history file, its line, csv or json.
  std::optional<std::string> db, line, format;
  // log and watch: the alarm file; log: the event log.
  std::optional<std::string> alarms, events;
  // doctor, listen; --echo is common to all.
  std::optional<std::string> seconds, pcap;
  bool csv = false, echo = false;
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
  Context(Environment& env, const Args& args, texts::Language lang = texts::Language::English)
      : env(env), args(args), lang(lang) {}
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
  // `message` with the port named as typed (a path or network line given
  // with --port, which the layer knows only by a number).
  std::string portLabeled(std::string message) const;
  // modbus::describe(e) (describeChinese in Chinese), the port named as typed.
  std::string describe(const modbus::Error& e) const;
  // The same in English whatever the language: an error inside JSON output.
  std::string describeInData(const modbus::Error& e) const;

  // A text of the catalogue in the language of the run.
  template <class... A>
  std::string say(texts::Msg m, const A&... values) const {
    return texts::say(lang, m, values...);
  }

  Environment& env;
  const Args& args;
  const texts::Language lang;
  Bus bus;

 private:
  std::unique_ptr<platform::PortSettings> pathPorts_;
  std::unique_ptr<platform::SerialLayer> layer_;
  std::unique_ptr<modbus::RtuMaster> master_;
  size_t progressWidth_ = 0;
};

// What the commands share: the steps every command takes before and after it
// talks to the module (the commands, by file, are in Commands.h).
namespace commands {

// Checks the common options; -1 to go on, else the exit code.
int checkBus(Context& c, bool needPort = true);
// The station of a command that needs one module to answer; -1 to go on.
int needsOneStation(Context& c);
// The common options of a command that needs one module to answer; -1 to go on.
int checkOneStation(Context& c);
// The stations of --stations (or --station alone); -1 to go on, else the
// exit code.
int parseStations(Context& c, std::vector<int>& out);
// --ch where all is taken: "all" ({kAllChannels}), one channel or a list
// like 1-4,9, as channel indexes 0..15 in the order given. A list of all 16
// is "all".
std::optional<std::vector<int>> parseChannels(Context& c, bool required, int& exitCode);

struct Opened {
  modbus::RtuMaster* master = nullptr;
  int exitCode = -1;
};
// The port opened; without a master, the exit code.
Opened openPort(Context& c);

// The port opened and the module at --station on it; without a client, the
// exit code.
struct Session {
  std::optional<module::ModuleClient> client;
  int exitCode = -1;
};
Session openClient(Context& c);

// Refuses, unless --force, a new address where another module answers;
// -1 to go on. `what` names the address ("station 5 at 9600 bit/s").
int refuseTaken(Context& c, module::ModuleClient& client, uint8_t station, const modbus::LineSettings& line,
                const std::string& what);
// "9600 bit/s 8N1".
std::string lineText(const modbus::LineSettings& l);

// The module's model and whole configuration, as a configuration file
// holds them, stamped with the time now.
modbus::Result<module::ConfigFileData> readFileData(Context& c, module::ModuleClient& client);

// --json output on stdout.
void printJson(Context& c, const nlohmann::json& j);
// A file written after the module was read could not be: its own exit code.
int failWrite(Context& c, const modbus::Error& e);
// Ctrl-C: a command that runs on stops at its next step.
bool stopped(Context& c);
// The link statistics in the language of the run (modbus::summary's figures).
std::string statisticsText(const Context& c, const modbus::LinkStats& s);
// A message of one station among several: "station 7: " before it, unless
// it names the station already ("no answer: station 7, no reply ...").
std::string aboutStation(const Context& c, int station, const modbus::Error& e);

}  // namespace commands

}  // namespace cli
