/*
 * Saves the configurations of several stations of one line, each as a JSON file of its own in one
 * folder. backupStations first settles what needs no bus, the station list and the folder, so bad
 * input ends the run before the port is opened. Then one ModuleClient is moved from station to
 * station, and backupFileName names each file. A failed station is reported and the loop goes on,
 * while a port error ends it; the exit code is that of the first failure.
 */
#include "cli/BackupStations.h"

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/Lines.h"
#include "cli/TextInput.h"
#include "module/ConfigFile.h"
#include "module/LocalTime.h"
#include "module/ModuleClient.h"

namespace cli::commands {

using modbus::Status;
using nlohmann::json;

std::string backupFileName(const std::string& port, int station) {
  // "/dev/ttyUSB0" at station 1 first gives "_dev_ttyUSB0"; the leading '_' is trimmed below, so
  // the file is "dev_ttyUSB0-station1.json".
  std::string name;
  for (char ch : port) {
    // isalnum is undefined for a negative char, which a byte above 0x7F can be; hence the cast.
    const bool keep = std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-';
    if (keep) name += ch;
    else if (name.empty() || name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  while (!name.empty() && name.front() == '_') name.erase(name.begin());
  // A text without a single kept character, such as "//", has been trimmed to nothing by now.
  if (name.empty()) name = "port";
  return name + "-station" + std::to_string(station) + ".json";
}

int backupStations(Context& c) {
  if (c.args.ports.size() > 1) return lines::onEveryLine(c, backupStations, lines::Merge::Table, false);
  if (auto r = c.parseBus(); !r.ok()) return c.usage(r.error().message);
  std::string error;
  // A line of several without a --stations of its own: the one of --station.
  std::optional<std::vector<int>> list;
  if (c.args.stations) list = parseNumberList(*c.args.stations, module::kStationMin, module::kStationMax, error, c.lang);
  else if (c.bus.station != 0) list = std::vector<int>{c.bus.station};
  else error = c.say("none for %1: give its stations after its --port", c.bus.portText);
  if (!list) return c.usage(c.say("--stations %1", error));
  if (!c.args.file) return c.usage(c.say("DIR is needed: the folder the files go to"));
  const std::filesystem::path dir(*c.args.file);
  // With an error_code these calls report through ec instead of throwing, and create_directories
  // takes a folder that exists already as success.
  std::error_code ec;
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec))
    return c.usage(
        c.say("%1: not a folder (with --stations, backup writes one file per module into a folder)", *c.args.file));
  std::filesystem::create_directories(dir, ec);
  if (ec) return c.fail(modbus::makeError(Status::FileError, c.say("%1: cannot be made: %2", *c.args.file, ec.message())));

  auto m = c.open();
  if (!m.ok()) return c.fail(m.error());
  module::ModuleClient client(**m, 1);
  int firstFailure = kExitDone;
  size_t saved = 0;
  json results = json::array();
  for (int st : *list) {
    if (c.env.interrupted && c.env.interrupted->load()) break;
    client.setStation(static_cast<uint8_t>(st));
    const std::string file = (dir / backupFileName(c.bus.portText, st)).string();
    json r = {{"station", st}, {"file", file}};
    modbus::Error failure;
    std::string model;
    // Refused before any request is sent, so no bus time goes into a reading that could not be
    // kept.
    if (!c.args.force && std::filesystem::exists(file, ec)) {
      // In English: the message is also the error of the JSON row.
      failure = modbus::makeError(Status::FileError,
                                  texts::say(texts::Language::English, "%1: exists; --force overwrites it", file));
    } else {
      auto id = client.readIdentity();
      // A failed identity becomes the result of the configuration read, so the one test below
      // covers both and the second request is not sent.
      auto cfg = id.ok() ? client.readConfig() : modbus::Result<module::ModuleConfig>(id.error());
      if (!cfg.ok()) {
        failure = cfg.error();
      } else {
        module::ConfigFileData data;
        data.model = id->model;
        data.saved = module::isoTime(c.env.wallClock());
        data.config = *cfg;
        model = id->model;
        if (auto w = module::writeConfigFile(file, data, c.args.force); !w.ok()) failure = w.error();
      }
    }
    // Only a step that failed sets failure, so Ok here means the file was written.
    if (failure.status == Status::Ok) {
      ++saved;
      r["ok"] = true;
      r["model"] = model;
      if (!c.args.json) c.env.out << c.say("station %1 (%2) saved to %3", st, model, file) << '\n' << std::flush;
    } else {
      r["ok"] = false;
      r["error"] = c.describeInData(failure);
      c.env.err << "qv64k-cli: " << aboutStation(c, st, failure) << '\n' << std::flush;
      if (firstFailure == kExitDone) firstFailure = exitCodeOf(failure.status);
      if (failure.status == Status::PortError) break;
    }
    results.push_back(r);
  }
  if (c.args.json) c.env.out << results.dump(2) << '\n' << std::flush;
  else c.env.out << c.say("backup: %1 of %2 stations saved", saved, list->size()) << '\n' << std::flush;
  return firstFailure;
}

}  // namespace cli::commands
