// backup, restore and diff: a module's configuration to a file, a file to
// modules, and the two compared. backup --stations is BackupStations.cpp.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/BackupStations.h"
#include "cli/Commands.h"
#include "cli/TextInput.h"
#include "module/ConfigFile.h"
#include "module/ModuleClient.h"

namespace cli::commands {

using modbus::Status;
using nlohmann::json;

namespace {

// Reads a configuration file and checks its values in `scope` against what
// the module takes, before anything is sent; -1 to go on.
int loadFile(Context& c, module::ConfigFileData& data, module::Scope scope) {
  if (!c.args.file) return c.usage(c.say("FILE is needed"));
  auto r = module::readConfigFile(*c.args.file);
  if (!r.ok()) return c.fail(r.error());
  // `data` is filled before its values are checked, so it may hold refused values on return.
  // Callers have to look at the return value first.
  data = std::move(r.value());
  if (auto ok = module::checkModuleValues(data.config, scope); !ok)
    return c.usage(c.say("%1: %2; nothing was sent", *c.args.file, ok.error().message));
  return -1;
}

// A field's value as the configuration file types it: numbers for
// offsets, K, B and the bus settings, true/false for enabled, text for the
// type and parity (and for a code no name is known for: "code 3").
json fieldJson(const std::string& field, const std::string& text) {
  // These two leave before the parse, so that a text which happens to look like a number stays a
  // string.
  if (field == "type" || field == "parity") return text;
  // With false as the last argument a text that is not JSON gives a discarded value instead of an
  // exception. "9600" becomes a number and "true" a boolean, while "code 3" fails to parse and is
  // returned as text.
  json v = json::parse(text, nullptr, false);
  if (v.is_number() || v.is_boolean()) return v;
  return text;
}

json differenceJson(const module::Difference& d) {
  json j = {{"field", d.field}, {"module", fieldJson(d.field, d.have)}, {"file", fieldJson(d.field, d.want)}};
  // Channels count from 0 inside and from 1 for the reader: channel 4 is written as "ch": 5. A
  // negative channel marks a setting of the whole module, which gets no "ch" key.
  if (d.channel >= 0) j["ch"] = d.channel + 1;
  return j;
}

std::string differenceText(const Context& c, const module::Difference& d) {
  // Channel 4 with field "type" reads "CH5 type"; a setting of the whole module is its field name
  // alone.
  const std::string field = (d.channel >= 0 ? "CH" + std::to_string(d.channel + 1) + " " : std::string()) + d.field;
  return c.say("%1: module %2, file %3", field, d.have, d.want);
}

// English counts one and many apart; the catalogue has both forms.
std::string plural(const Context& c, size_t n, texts::Msg one, texts::Msg many) {
  // 0 takes the plural form.
  return c.say(n == 1 ? one : many, n);
}

// What became of each setting of a write that stopped part-way, and the
// counts: module::settingLines and module::summary in the language of the run.
std::vector<std::string> settingLinesIn(const Context& c, const module::WriteOutcome& w) {
  std::vector<std::string> lines;
  for (const module::SettingOutcome& s : w.settings) {
    const module::Difference& d = s.setting;
    const std::string name = (d.channel >= 0 ? "CH" + std::to_string(d.channel + 1) + " " : std::string()) + d.field;
    // `want` is the file's value and `have` the one the module held before. A written setting is
    // therefore shown with `want` and one put back with `have`; where putting back failed, both
    // are named, since either may be in the module.
    switch (s.state) {
      case module::SettingState::Written: lines.push_back(c.say("%1 %2: written", name, d.want)); break;
      case module::SettingState::PutBack: lines.push_back(c.say("%1: put back to %2", name, d.have)); break;
      case module::SettingState::NotPutBack:
        lines.push_back(c.say("%1: could not be put back to %2 (the module may hold %3)", name, d.have, d.want));
        break;
    }
  }
  return lines;
}

std::string summaryIn(const Context& c, const module::WriteOutcome& w) {
  using S = module::SettingState;
  std::string s;
  // The order is fixed and states without settings are left out: 3 written and 1 put back gives "3
  // settings written, 1 setting put back". An outcome with no settings gives an empty string. The
  // joining comma goes through the catalogue too, as languages differ in it.
  for (S st : {S::Written, S::PutBack, S::NotPutBack}) {
    const size_t n = w.count(st);
    if (n == 0) continue;
    const std::string part = st == S::Written   ? (n == 1 ? c.say("%1 setting written", n) : c.say("%1 settings written", n))
                             : st == S::PutBack ? (n == 1 ? c.say("%1 setting put back", n) : c.say("%1 settings put back", n))
                             : n == 1           ? c.say("%1 setting could not be put back", n)
                                                : c.say("%1 settings could not be put back", n);
    s = s.empty() ? part : c.say("%1, %2", s, part);
  }
  return s;
}

}  // namespace

// What can be refused without the module is refused before the port is opened: a wrong station, no
// file name, a file that exists. The file is written after the whole configuration has been read,
// so a failed read leaves an earlier backup as it was, even with --force.
int backup(Context& c) {
  if (c.args.stations) return backupStations(c);
  if (int e = checkOneStation(c); e >= 0) return e;
  if (!c.args.file) return c.usage(c.say("FILE is needed"));
  const std::string& file = *c.args.file;
  std::error_code ec;
  // With `ec` given, exists() returns false on an error instead of throwing. A path that cannot be
  // looked up gets past this test, and it is left to the write to report it.
  if (!c.args.force && std::filesystem::exists(file, ec)) return c.usage(c.say("%1: exists; --force overwrites it", file));
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto data = readFileData(c, client);
  if (!data.ok()) return c.fail(data.error());
  auto w = module::writeConfigFile(file, *data, c.args.force);
  if (!w.ok()) return failWrite(c, w.error());
  const std::string model = data->model.value_or("");
  if (c.args.json) printJson(c, {{"station", c.bus.station}, {"model", model}, {"file", file}});
  else c.env.out << c.say("station %1 (%2) saved to %3", c.bus.station, model, file) << '\n' << std::flush;
  return kExitDone;
}

namespace {

// One station's write outcome as JSON: the settings by what became of them.
void outcomeJson(const module::WriteOutcome& w, json& r) {
  const struct {
    module::SettingState state;
    const char* key;
  } groups[] = {{module::SettingState::Written, "written"},
                {module::SettingState::PutBack, "put_back"},
                {module::SettingState::NotPutBack, "not_put_back"}};
  for (const auto& g : groups) {
    json list = json::array();
    for (const auto& d : w.in(g.state)) list.push_back(differenceJson(d));
    // "written" is there even when empty, so a reader of the JSON can count on the key; the other
    // two appear when they have entries.
    if (g.state == module::SettingState::Written || !list.empty()) r[g.key] = list;
  }
  r["frames"] = w.frames;
  r["registers"] = w.registers;
}

}  // namespace

// Arguments and file are checked first; then one port and one client serve the stations in turn. A
// turn either compares (dry run) or writes, and leaves its result in `r` for JSON and in `line`
// for text, or sets `error`. A failed station does not stop the ones after it unless the port
// itself failed. The exit code is the first station's failure if there was one, then an
// interruption, then the differences of a dry run.
int restore(Context& c) {
  if (int e = checkBus(c); e >= 0) return e;
  std::vector<int> stations;
  if (c.args.stations) {
    std::string error;
    auto list = parseNumberList(*c.args.stations, module::kStationMin, module::kStationMax, error, c.lang);
    if (!list) return c.usage(c.say("--stations %1", error));
    stations = *list;
  } else {
    if (int e = needsOneStation(c); e >= 0) return e;
    stations = {c.bus.station};
  }
  // One address written to several modules would leave them all answering
  // at it.
  if (c.args.withComm && stations.size() > 1)
    return c.usage(c.say("--with-comm writes the file's station address: give one station, not %1", stations.size()));
  const module::Scope scope = c.args.withComm ? module::Scope::ChannelsAndComm : module::Scope::Channels;
  module::ConfigFileData data;
  if (int e = loadFile(c, data, scope); e >= 0) return e;

  auto o = openPort(c);
  if (!o.master) return o.exitCode;
  // The 1 is a starting value; setStation replaces it in the loop before a request goes out.
  module::ModuleClient client(*o.master, 1);
  int firstFailure = kExitDone;
  size_t done = 0, failed = 0, differing = 0;
  json results = json::array();
  for (size_t i = 0; i < stations.size(); ++i) {
    // Ctrl-C stops between stations: none is left half written.
    if (c.env.interrupted && c.env.interrupted->load()) break;
    const int st = stations[i];
    client.setStation(static_cast<uint8_t>(st));
    c.progress(c.say("restore: station %1 (%2 of %3)", st, i + 1, stations.size()));
    json r = {{"station", st}};
    std::string line;
    std::vector<std::string> details;
    std::string shownSummary;
    // Stays Ok unless the compare or the write below fails; the shared failure handling after both
    // branches tests it.
    modbus::Error error;
    if (c.args.dryRun) {
      auto d = client.diff(data.config, scope);
      if (d.ok()) {
        ++done;
        // Differing stations are counted in `done` as well: `done` says how many could be read,
        // `differing` how many of those are not as the file.
        if (!d->empty()) ++differing;
        json list = json::array();
        for (const auto& x : *d) {
          list.push_back(differenceJson(x));
          if (!c.args.json) {
            c.endProgress();
            c.env.out << c.say("station %1: %2", st, differenceText(c, x)) << '\n';
          }
        }
        r["ok"] = true;
        r["differences"] = list;
        line = d->empty() ? c.say("as the file, nothing to write")
                          : c.say("%1, nothing written (dry run)",
                                  plural(c, d->size(), "%1 difference", "%1 differences"));
      } else {
        error = d.error();
      }
    } else {
      // The file's address and line, when they are not the module's own,
      // must be free: another module there would be hidden.
      const auto& fc = data.config.comm;
      // Starts from the line in use, so a speed or parity code without a known meaning keeps the
      // setting of this run. For the stop bits, any code but 2 is taken as 1.
      modbus::LineSettings fileLine = c.bus.line;
      fileLine.baud = module::busSpeedOf(fc.busSpeedCode).value_or(fileLine.baud);
      fileLine.parity = module::parityOf(fc.parityCode).value_or(fileLine.parity);
      fileLine.stopBits = fc.stopBitsCode == 2 ? 2 : 1;
      if (c.args.withComm && (fc.station != st || fileLine != c.bus.line)) {
        const std::string what = c.say("station %1 at %2", fc.station, lineText(fileLine));
        // Leaving from inside the loop drops no other station's result, because --with-comm was
        // refused above for more than one station.
        if (int e = refuseTaken(c, client, static_cast<uint8_t>(fc.station), fileLine, what); e >= 0) return e;
      }
      const module::WriteOutcome w = client.writeConfig(data.config, scope);
      // Filled in before the outcome is looked at, so that a failed write also reports which
      // settings were written, put back or left.
      outcomeJson(w, r);
      if (w.ok()) {
        ++done;
        r["ok"] = true;
        // No settings in a good outcome means the module already matched. Otherwise the line
        // reads, for example, "3 settings written in 2 frames (5 registers), read back equal".
        const size_t n = w.settings.size();
        line = n == 0 ? c.say("as the file, nothing written")
                      : c.say("%1 written in %2 (%3), read back equal", plural(c, n, "%1 setting", "%1 settings"),
                              plural(c, static_cast<size_t>(w.frames), "%1 frame", "%1 frames"),
                              plural(c, static_cast<size_t>(w.registers), "%1 register", "%1 registers"));
      } else {
        error = w.error;
        // Single settings are listed once something had to be put back, as the reader then needs
        // to know what the module holds now. Otherwise the summary's counts are enough.
        if (w.count(module::SettingState::PutBack) + w.count(module::SettingState::NotPutBack) > 0)
          details = settingLinesIn(c, w);
        if (!w.settings.empty()) {
          r["summary"] = module::summary(w);  // data: the same in every language
          shownSummary = summaryIn(c, w);
        }
      }
    }
    if (error.status != Status::Ok) {
      ++failed;
      // Labelled before its first use, so that the JSON, the station's line and the error output
      // carry the same message.
      error.message = c.portLabeled(error.message);
      r["ok"] = false;
      r["error"] = modbus::describe(error);
      line = shownSummary.empty() ? c.say("failed: %1", c.describe(error))
                                  : c.say("failed: %1; %2", c.describe(error), shownSummary);
      // The first failure decides the exit code; later ones with another status do not replace it.
      if (firstFailure == kExitDone) firstFailure = exitCodeOf(error.status);
      c.endProgress();
      // Goes to the error output in JSON mode too. In text mode the station also gets its line in
      // the normal output, which so keeps a result for every station tried.
      c.env.err << "qv64k-cli: " << aboutStation(c, st, error) << '\n' << std::flush;
    }
    results.push_back(r);
    if (!c.args.json) {
      c.endProgress();
      for (const auto& d : details) c.env.out << c.say("station %1: %2", st, d) << '\n';
      c.env.out << c.say("station %1: %2", st, line) << '\n' << std::flush;
    }
    // A port that failed fails every station after it.
    if (error.status == Status::PortError) break;
  }
  c.endProgress();
  // A station that was tried is in either `done` or `failed`, so the rest was never begun: of 5
  // stations with 2 done and 1 failed, 2 were not reached.
  const size_t notReached = stations.size() - done - failed;
  // Ctrl-C during the last station leaves nothing undone, so the run then counts as complete and
  // not as interrupted.
  const bool interrupted = c.env.interrupted && c.env.interrupted->load() && notReached > 0;
  if (c.args.json) {
    printJson(c, {{"file", *c.args.file},
                  {"dry_run", c.args.dryRun},
                  {"stations", results},
                  {"done", done},
                  {"failed", failed},
                  {"not_reached", notReached}});
  } else {
    std::string s = c.args.dryRun ? c.say("dry run: %1 of %2 stations read, %3 differ, nothing written", done,
                                          stations.size(), differing)
                                  : c.say("restore: %1 of %2 stations done", done, stations.size());
    if (failed) s = c.say("%1, %2 failed", s, failed);
    if (notReached)
      s = interrupted ? c.say("%1, %2 not reached (interrupted)", s, notReached) : c.say("%1, %2 not reached", s, notReached);
    c.env.out << s << '\n' << std::flush;
  }
  // Comes before the test for differences: a dry run that was cut short reports the interruption
  // even if it had already found some.
  if (interrupted && firstFailure == kExitDone) return kExitInterrupted;
  // A dry run that finds differences says so as diff does.
  if (firstFailure == kExitDone && c.args.dryRun && differing > 0) return kExitDiffers;
  return firstFailure;
}

// The file is read and checked in the chosen scope before the port is opened, so a bad file costs
// no traffic. Finding differences is a result and not a failure, with an exit code of its own that
// lets a script tell equal, different and failed apart.
int diff(Context& c) {
  if (int e = checkOneStation(c); e >= 0) return e;
  // --channels: what restore without --with-comm compares, so a clone at
  // another address is equal.
  const module::Scope scope = c.args.channelsOnly ? module::Scope::Channels : module::Scope::ChannelsAndComm;
  module::ConfigFileData data;
  if (int e = loadFile(c, data, scope); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto d = client.diff(data.config, scope);
  if (!d.ok()) return c.fail(d.error());
  if (c.args.json) {
    json list = json::array();
    for (const auto& x : *d) list.push_back(differenceJson(x));
    // Equal configurations give an empty list here, where the text output says so in words.
    printJson(c, {{"station", c.bus.station}, {"file", *c.args.file}, {"differences", list}});
  } else {
    for (const auto& x : *d) c.env.out << differenceText(c, x) << '\n';
    if (d->empty()) c.env.out << c.say("no differences") << '\n';
    c.env.out << std::flush;
  }
  return d->empty() ? kExitDone : kExitDiffers;
}

}  // namespace cli::commands
