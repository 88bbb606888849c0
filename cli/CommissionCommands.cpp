// commission, calibrate and report: the work is done in commission/, as
// data; this file checks the options, opens the port and says the results.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/TextInput.h"
#include "commission/Calibration.h"
#include "commission/Commission.h"
#include "commission/Plan.h"
#include "commission/Report.h"
#include "module/LocalTime.h"
#include "module/WriteOutcome.h"
#include "module/WholeFile.h"

namespace cli::commands {

using modbus::Status;
using nlohmann::json;
namespace cm = commission;

namespace {

// A number option within lo..hi; nullopt (after the usage line) when bad.
std::optional<int> intOption(Context& c, const std::optional<std::string>& v, const char* name, int dflt, int lo,
                             int hi, int& exitCode) {
  // An absent option gives dflt without a range check and leaves exitCode alone; a bad one prints
  // the usage line and sets exitCode. The caller returns exitCode when it gets nullopt.
  if (!v) return dflt;
  const auto n = parseInteger(*v, lo, hi);
  if (!n) {
    exitCode = c.usage(c.say("%1 %2: %3..%4", name, *v, lo, hi));
    return std::nullopt;
  }
  // lo and hi are ints, so a number that passed the range check fits the cast.
  return static_cast<int>(*n);
}

// Every --report (one per format) checked before anything is sent; -1 to go on.
std::vector<std::string> reportPaths(const Context& c) {
  // The list wins over the single option; with neither given the result is empty, and the loops
  // over it do nothing.
  if (!c.args.reports.empty()) return c.args.reports;
  if (c.args.report) return {*c.args.report};
  return {};
}

// Returns -1 to go on, otherwise the exit code of an error already printed. The first pass checks
// names, duplicates and the PDF library, the second the targets on disk, so a wrong name in the
// last path is told before any target is looked at.
int checkReportPath(Context& c) {
  const std::vector<std::string> paths = reportPaths(c);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    const auto f = cm::reportFormatOf(p);
    if (!f) return c.usage(c.say("--report %1: name it .html, .json or .pdf", p));
    // Each path is compared with those before it, so the second of two equal ones is the one
    // refused.
    for (size_t j = 0; j < i; ++j)
      if (paths[j] == p) return c.usage(c.say("--report %1 given twice", p));
    if (*f == cm::ReportFormat::Pdf)
      if (auto pdf = cm::checkPdf(c.env.pdfLibrary); !pdf) {
        // BadInput from the PDF check is worded as bad usage with the path in front; any other
        // status goes through fail, which picks the exit code from it.
        if (pdf.status() == Status::BadInput) return c.usage(c.say("--report %1: %2", p, pdf.error().message));
        return c.fail(pdf.error());
      }
  }
  // Before any module is touched: a report that cannot be written is known now.
  for (const std::string& p : paths)
    if (auto t = module::checkWriteTarget(p, c.args.force); !t) {
      // The code fail returns is dropped: exitCodeOf maps FileError to the usage code, and here
      // the file code is wanted.
      c.fail(t.error());
      return kExitFile;
    }
  return -1;
}

// Each report; the first error, the others written all the same.
std::optional<modbus::Error> writeReports(Context& c, const cm::ReportData& data, std::vector<std::string>& written) {
  // The first error is handed back unprinted so that the caller can show it after its results and
  // choose the exit code; later ones are printed at once, as only one can be returned. The paths
  // that worked are added to written.
  std::optional<modbus::Error> first;
  for (const std::string& p : reportPaths(c)) {
    if (auto w = cm::writeReport(p, data, c.args.force, c.env.pdfLibrary); !w) {
      if (!first) first = w.error();
      else c.fail(w.error());
    } else {
      written.push_back(p);
    }
  }
  return first;
}

// Degrees with at most one decimal (the module has tenths): "25.05" is
// refused rather than rounded.
std::optional<int64_t> tenthsOption(const std::string& text, int64_t lo, int64_t hi) {
  // Finds the last digit that is not a zero and refuses it when it stands beyond the first
  // decimal. "25.05" has the dot at 2 and the 5 at 4, past 3, so it is refused; "20.30" has its
  // last such digit at 3 and goes on.
  const size_t dot = text.find('.');
  const size_t last = text.find_last_not_of('0');  // 20.30 is 20.3
  if (dot != std::string::npos && last != std::string::npos && last > dot + 1) return std::nullopt;
  // lo and hi are in tenths, as is the result: "20.30" gives 203.
  return parseRounded(text, 10, lo, hi);
}

// A port given as text is shown in those words; without text the number gives COMn.
std::string portShown(const Context& c) { return c.bus.portText.empty() ? "COM" + std::to_string(c.bus.portNumber) : c.bus.portText; }

// The exit code of the first module that did not pass.
int exitCodeOfModules(const std::vector<cm::ModuleResult>& modules) {
  // Plan order decides, not severity. A module's own error gives the code of its status, a failure
  // without an error the check code. A module that was not reached and has no error is passed
  // over, so a run with only such modules left returns kExitDone and commission looks at the
  // interrupt itself.
  for (const cm::ModuleResult& m : modules) {
    if (m.passed()) continue;
    if (m.error) return exitCodeOf(m.error->status);
    if (m.state == cm::ModuleResult::State::Failed) return kExitCheckFailed;
  }
  return kExitDone;
}

// Why a module failed, in the run's language, its port named as given.
std::string moduleError(const Context& c, const cm::ModuleResult& m) {
  // m.error must be set unless the language is Chinese and errorZh has words: the last line
  // dereferences it.
  if (c.lang == texts::Language::Chinese && !m.errorZh.empty()) return c.portLabeled(m.errorZh);
  return c.describe(*m.error);
}

// One line per module, label, station and outcome parted by tabs. The outcome is one of three: not
// reached, failed with the step and what it left behind, or passed (in a dry run, what would be
// done).
std::string moduleLine(const Context& c, const cm::ModuleResult& m, bool dryRun) {
  const bool zh = c.lang == texts::Language::Chinese;
  std::string s = m.label + "\t" + c.say("station %1", m.station) + "\t";
  if (m.state == cm::ModuleResult::State::NotReached) return s + c.say("not reached");
  if (m.state == cm::ModuleResult::State::Failed) {
    // A failure without a recorded step shows "?". The error is asked for before moduleError is
    // called, since a module can fail on its checks alone.
    const char* step = m.failedStep ? (zh ? cm::stepText(*m.failedStep, c.lang) : cm::stepName(*m.failedStep)) : "?";
    const std::string why = m.error ? moduleError(c, m) : std::string();
    s += m.error ? c.say("FAILED at %1: %2", step, why) : c.say("FAILED at %1", step);
    std::string changed;  // a write stopped part-way: what became of the settings
    for (auto st : {cm::SettingChange::State::Written, cm::SettingChange::State::PutBack, cm::SettingChange::State::NotPutBack})
      if (const size_t k = m.settingsIn(st); k > 0) {
        const char* state = zh ? cm::changeStateZh(st) : cm::changeStateName(st);
        // States with no settings are left out and the others joined by commas, so a write that
        // was partly undone shows how many settings ended in each state.
        changed += (changed.empty() ? "" : ", ") + (k == 1 ? c.say("%1 setting %2", k, state) : c.say("%1 settings %2", k, state));
      }
    // The counts are added only when the configuration was not completed; a module that failed
    // later, with its settings in place, does not list them.
    if (!m.configured && !changed.empty()) s = c.say("%1 (%2)", s, changed);
    // Each failed check is appended after a semicolon, so one line can hold several; passed checks
    // are not named.
    for (const cm::CheckResult& check : m.checks)
      if (!check.pass)
        s = c.say("%1; %2", s, c.say("%1: %2", zh ? std::string(cm::checkNameZh(check.name)) : check.name,
                                     cm::checkDetail(check, c.lang)));
    return s;
  }
  // A dry run marks its changes WouldWrite and a real run Written, so the count must be taken from
  // the state that fits the run.
  const size_t settings = m.settingsIn(dryRun ? cm::SettingChange::State::WouldWrite : cm::SettingChange::State::Written);
  s += dryRun ? c.say("dry run") : c.say("passed");
  // An address given in this run comes before one given in an earlier run; at most one of the two
  // is said.
  if (m.readdressed) s += dryRun ? c.say(", new at station 1: would get its address") : c.say(", new at station 1: address given");
  else if (m.readdressedBefore) s += c.say(", address given on %1", *m.readdressedBefore);
  if (settings == 0) s += dryRun ? c.say(", nothing to write") : c.say(", configuration already so, nothing written");
  else if (dryRun) s += settings == 1 ? c.say(", would write %1 setting", settings) : c.say(", would write %1 settings", settings);
  else s += settings == 1 ? c.say(", wrote and read back %1 setting", settings) : c.say(", wrote and read back %1 settings", settings);
  return s;
}

// The module's outcome as the report's JSON gives it.
json moduleSummaryJson(const cm::ModuleResult& m, bool dryRun) { return json::parse(cm::outcomeJson(m, dryRun).dump()); }

}  // namespace

// Options, report targets, plan and record are all checked before the port opens, so a mistake in
// them leaves the modules untouched. The modules are then worked through by commissionPlan, the
// reports written, and the summary printed last, because it lists the reports that were really
// written.
int commission(Context& c) {
  if (!c.args.file) return c.usage(c.say("PLAN is needed"));
  // Refused rather than ignored: the plan's line settings replace the whole of bus.line further
  // down, so these options would have no effect.
  if (c.args.baud || c.args.parity || c.args.stopBits)
    return c.usage(
        c.say("commission: the plan's line gives baud, parity and stop bits (--port, --timeout, --retries may be given)"));
  if (c.args.station) return c.usage(c.say("commission: the plan gives each module's station"));
  // intOption sets this only when it refuses a value; the same variable serves both calls.
  int exitCode = kExitUsage;
  const auto samples = intOption(c, c.args.samples, "--samples", 5, 1, 100, exitCode);
  if (!samples) return exitCode;
  const auto interval = intOption(c, c.args.interval, "--interval", 200, 0, 60'000, exitCode);
  if (!interval) return exitCode;
  if (int e = checkReportPath(c); e >= 0) return e;
  auto plan = cm::readPlanFile(*c.args.file);
  if (!plan) return c.fail(plan.error());
  std::vector<cm::ChannelCalibration> calibrations;
  if (c.args.record) {
    if (!c.args.report) return c.usage(c.say("--record goes with --report: the calibrations the report includes"));
    // A record that cannot be read ends the command, but single bad lines are only reported on the
    // error stream and the remaining entries are used.
    auto rec = cm::readRecord(*c.args.record);
    if (!rec) return c.fail(rec.error());
    for (size_t line : rec->skippedLines)
      c.env.err << "qv64k-cli: " << c.say("%1: line %2: cut short or no JSON, skipped", *c.args.record, line) << '\n';
    calibrations = std::move(rec->entries);
  }

  // The plan's port unless --port names another.
  Args args = c.args;
  // The port goes into a copy of the options, and a second context is made from it, because
  // parseBus reads the port from its own args. From here on the port, its errors and the progress
  // line belong to run.
  if (!args.port) args.port = plan->port;
  Context run(c.env, args);
  if (auto r = run.parseBus(); !r) return run.usage(r.error().message);
  // Must come after parseBus and before open, which hands bus.line to the master.
  run.bus.line = plan->line;
  auto master = run.open();
  // Told through run, which has parsed the port and so can name a device path as it was given.
  if (!master) return run.fail(master.error());

  cm::CommissionOptions o;
  o.samples = *samples;
  o.intervalMs = *interval;
  o.dryRun = c.args.dryRun;
  o.stopOnError = c.args.stopOnError;
  // The flag itself is handed over, not its present value, so an interrupt that comes during the
  // run can be seen.
  o.interrupted = c.env.interrupted;
  const size_t n = plan->modules.size();
  const cm::CommissionResult result =
      cm::commissionPlan(**master, c.env.clock, *plan, o, [&](size_t i, const std::string& label) {
        run.progress(c.say("commission: %1 of %2: %3", i + 1, n, label));
      });
  // The width of the drawn line is kept in run; c has none and would not clear it.
  run.endProgress();

  cm::ReportData data;
  data.kind = cm::ReportData::Kind::Commissioning;
  data.language = c.lang;
  data.planName = plan->name;
  data.date = module::isoTime(c.env.wallClock());
  data.port = portShown(run);
  data.line = plan->line;
  data.dryRun = o.dryRun;
  // A copy: the address changes carried over below are applied to data.modules, which is why the
  // JSON and the printed lines are made from it and not from result.
  data.modules = result.modules;
  data.calibrations = std::move(calibrations);
  // A rerun replaces the earlier report: its JSON still names the address
  // changes of the run before (this run finds those modules at their station).
  for (const std::string& p : reportPaths(c))
    if (std::error_code ec; cm::reportFormatOf(p) == cm::ReportFormat::Json && std::filesystem::is_regular_file(p, ec))
      if (auto carried = cm::carryAddressChanges(p, plan->name, data.modules); !carried)
        c.env.err << "qv64k-cli: " << c.say("%1; its address changes are not carried over", carried.error().message) << '\n';
  std::vector<std::string> written;
  // Only after the carry-over above, which reads the earlier JSON report that this call replaces.
  const std::optional<modbus::Error> reportError = writeReports(c, data, written);

  const size_t passed = static_cast<size_t>(std::count_if(result.modules.begin(), result.modules.end(),
                                                          [](const cm::ModuleResult& m) { return m.passed(); }));
  // Everything not passed is left to do, both failed modules and those the run did not come to.
  std::vector<std::string> left;
  for (const cm::ModuleResult& m : result.modules)
    if (!m.passed()) left.push_back(m.label);
  if (c.args.json) {
    json mods = json::array();
    for (const cm::ModuleResult& m : data.modules) mods.push_back(moduleSummaryJson(m, o.dryRun));
    // A dry run passes nothing: it counts the modules it reached.
    json j = {{"plan", plan->name}, {"dry_run", o.dryRun}, {"modules", mods}, {o.dryRun ? "reachable" : "passed", passed},
              {"total", n}, {"left", left}, {"interrupted", result.interrupted}};
    if (!written.empty()) {
      // "report" holds the first path as a single string and "reports" the whole list; both are
      // missing when nothing was written.
      j["report"] = written.front();
      j["reports"] = written;
    }
    c.env.out << j.dump(2) << '\n';
  } else {
    for (const cm::ModuleResult& m : data.modules) {
      // A dry run says what it would write, setting by setting.
      if (o.dryRun)
        for (const cm::SettingChange& ch : m.changes) {
          // A negative channel marks a setting that belongs to no channel and gets no prefix;
          // others are counted from 0 and shown from 1, so channel 0 reads CH1.
          const module::Difference& d = ch.setting;
          c.env.out << c.say("%1: %2: module %3, plan %4", m.label,
                             (d.channel >= 0 ? "CH" + std::to_string(d.channel + 1) + " " : std::string()) + d.field,
                             d.have, d.want)
                    << '\n';
        }
      c.env.out << moduleLine(c, m, o.dryRun) << '\n';
    }
    c.env.out << (o.dryRun ? c.say("dry run %1: %2 of %3 modules reachable, nothing written", plan->name, passed, n)
                           : c.say("commission %1: %2 of %3 modules passed", plan->name, passed, n));
    if (!left.empty()) {
      c.env.out << c.say("; left:");
      for (size_t i = 0; i < left.size(); ++i) c.env.out << (i ? ", " : " ") << left[i];
    }
    if (result.interrupted) c.env.out << c.say(" (interrupted)");
    c.env.out << '\n';
    for (const std::string& p : written) c.env.out << c.say("report: %1", p) << '\n';
  }
  // Flushed before anything goes to the error stream, so the results are out ahead of the error
  // that follows.
  c.env.out << std::flush;
  if (reportError) {
    run.fail(*reportError);
    return kExitFile;  // the modules were done; the file is what failed
  }
  // A failed module's code comes before the interrupt: kExitInterrupted is returned only when no
  // module that was reached failed.
  const int code = exitCodeOfModules(result.modules);
  return code == kExitDone && result.interrupted ? kExitInterrupted : code;
}

// Checks all options and the record file, opens the port, lets cm::calibrate do the channels, then
// appends the record before printing. The exit code is kExitDone only when the run had no error,
// the record was written and allOk holds.
int calibrate(Context& c) {
  if (auto r = c.parseBus(); !r) return c.usage(r.error().message);
  if (c.bus.station == 0)
    return c.usage(c.say("--station 0 reaches every module and none may answer: give the module's station"));
  if (!c.args.ch) return c.usage(c.say("--ch is needed: channels, e.g. 1-16"));
  std::string error;
  const auto chs = parseNumberList(*c.args.ch, 1, module::kChannels, error, c.lang);
  if (!chs) return c.usage(c.say("--ch %1", error));
  if (!c.args.reference) return c.usage(c.say("--reference is needed: the reference's temperature in degrees"));
  // The limits are tenths in the signed 16-bit range: -32768 stands for -3276.8 degrees and 32767
  // for 3276.7.
  const auto ref = tenthsOption(*c.args.reference, -32768, 32767);
  if (!ref)
    return c.usage(c.say("--reference %1: degrees -3276.8..3276.7 with at most one decimal (the module has tenths of a "
                         "degree)",
                         *c.args.reference));
  int exitCode = kExitUsage;
  const auto samples = intOption(c, c.args.samples, "--samples", 10, 2, 100, exitCode);
  if (!samples) return exitCode;
  const auto interval = intOption(c, c.args.interval, "--interval", 200, 0, 60'000, exitCode);
  if (!interval) return exitCode;
  const auto settle = intOption(c, c.args.settle, "--settle", 2000, 0, 60'000, exitCode);
  if (!settle) return exitCode;
  // Tenths of a degree, so 0.2 unless given; "0.5" becomes 5, and the upper limit of 1000 is 100
  // degrees.
  int tolerance = 2;
  if (c.args.tolerance) {
    const auto t = tenthsOption(*c.args.tolerance, 0, 1000);
    if (!t) return c.usage(c.say("--tolerance %1: degrees 0..100 with at most one decimal", *c.args.tolerance));
    tolerance = static_cast<int>(*t);
  }

  if (c.args.record)
    if (auto t = module::checkAppendTarget(*c.args.record); !t) {
      // As with the reports, fail prints and its own code is replaced by the file code. This comes
      // before the port is opened, so a record that cannot be extended is known before any channel
      // is calibrated.
      c.fail(t.error());
      return kExitFile;
    }

  auto master = c.open();
  if (!master) return c.fail(master.error());
  // --station is taken only within 0..247 and 0 was refused above, so the cast loses nothing.
  module::ModuleClient client(**master, static_cast<uint8_t>(c.bus.station));
  cm::CalibrationOptions o;
  // The user counts channels from 1, the options from 0: 1-16 becomes 0..15.
  for (int ch : *chs) o.channels.push_back(ch - 1);
  o.referenceTenths = static_cast<int>(*ref);
  o.samples = *samples;
  o.toleranceTenths = tolerance;
  o.intervalMs = *interval;
  o.settleMs = *settle;
  o.port = portShown(c);
  // The time is taken once, before the run begins, and handed in as text.
  const cm::CalibrationRun run = cm::calibrate(client, c.env.clock, o, module::isoTime(c.env.wallClock()));

  // Channels are recorded even when the run ended with an error, as long as there are results. A
  // failure to append is held back until the results have been shown.
  std::optional<modbus::Error> recordError;
  if (c.args.record && !run.channels.empty())
    if (auto w = cm::appendRecord(*c.args.record, run.channels); !w) recordError = w.error();

  if (c.args.json) {
    json a = json::array();
    // Built from the record's own line, so an entry here has the same fields as in the record
    // file.
    for (const cm::ChannelCalibration& ch : run.channels) a.push_back(json::parse(cm::recordLine(ch)));
    json j = {{"station", c.bus.station}, {"reference", o.referenceTenths / 10.0}, {"channels", a}};
    // English words whatever the run's language, as this is data for programs.
    if (run.error) j["error"] = modbus::describe(*run.error);
    c.env.out << j.dump(2) << '\n';
  } else {
    for (const cm::ChannelCalibration& ch : run.channels) {
      c.env.out << "CH" << ch.channel + 1 << '\t'
                << (c.lang == texts::Language::Chinese ? cm::calibrationResultText(ch.result, c.lang) : ch.result) << '\t'
                << c.say("offset %1", module::tenthsText(ch.offsetBefore));
      // A channel without a new offset shows just the one it had, without the arrow.
      if (ch.offsetAfter) c.env.out << " -> " << module::tenthsText(*ch.offsetAfter);
      if (!ch.message.empty()) c.env.out << "\t" << ch.messageIn(c.lang);
      c.env.out << '\n';
    }
  }
  c.env.out << std::flush;
  if (run.error) return c.fail(*run.error);
  if (recordError) {
    c.fail(*recordError);
    return kExitFile;
  }
  return run.allOk() ? kExitDone : kExitCheckFailed;
}

// Reads every station first and writes the reports once at the end. A station that cannot be read
// becomes a module result with its error and does not stop the others, so a report can hold both.
int report(Context& c) {
  if (auto r = c.parseBus(); !r) return c.usage(r.error().message);
  if (!c.args.report) return c.usage(c.say("--report PATH is needed: .html, .json or .pdf"));
  if (int e = checkReportPath(c); e >= 0) return e;
  std::vector<int> stations;
  if (c.args.stations) {
    std::string error;
    auto list = parseNumberList(*c.args.stations, module::kStationMin, module::kStationMax, error, c.lang);
    if (!list) return c.usage(c.say("--stations %1", error));
    stations = *list;
  } else {
    // Refused here only without --stations: the list, when given, replaces the single station.
    if (c.bus.station == 0) return c.usage(c.say("--station 0: give the stations, e.g. --stations 1-4"));
    stations = {c.bus.station};
  }
  int exitCode = kExitUsage;
  const auto samples = intOption(c, c.args.samples, "--samples", 5, 1, 100, exitCode);
  if (!samples) return exitCode;
  const auto interval = intOption(c, c.args.interval, "--interval", 200, 0, 60'000, exitCode);
  if (!interval) return exitCode;
  cm::ReportData data;
  data.kind = cm::ReportData::Kind::State;
  data.language = c.lang;
  if (c.args.record) {
    auto rec = cm::readRecord(*c.args.record);
    if (!rec) return c.fail(rec.error());
    for (size_t line : rec->skippedLines)
      c.env.err << "qv64k-cli: " << c.say("%1: line %2: cut short or no JSON, skipped", *c.args.record, line) << '\n';
    data.calibrations = std::move(rec->entries);
  }
  auto master = c.open();
  if (!master) return c.fail(master.error());
  for (size_t i = 0; i < stations.size(); ++i) {
    if (c.env.interrupted && c.env.interrupted->load()) {
      // usage serves only to print the line; the code returned is the interrupt's. The flag is
      // looked at before each station, and the stations already read are dropped with data.
      c.usage(c.say("report: interrupted, nothing written"));
      return kExitInterrupted;
    }
    c.progress(c.say("report: station %1 (%2 of %3)", stations[i], i + 1, stations.size()));
    data.modules.push_back(cm::readStation(**master, c.env.clock, stations[i], *samples, *interval));
  }
  c.endProgress();
  // Taken after the last station was read, so the date is that of the finished readings.
  data.date = module::isoTime(c.env.wallClock());
  data.port = portShown(c);
  data.line = c.bus.line;
  std::vector<std::string> written;
  // One file that failed is enough for the file code, and the summary below is not printed. Past
  // this point written holds every path, and at least one since --report was required, so
  // written.front() is valid.
  if (auto e = writeReports(c, data, written)) {
    c.fail(*e);
    return kExitFile;
  }
  size_t read = 0;
  for (const cm::ModuleResult& m : data.modules) {
    // passed() counts as 1 or 0. The failure lines are kept out of JSON output, which must stay
    // one document.
    read += m.passed();
    if (!m.passed() && !c.args.json)
      c.env.out << c.say("station %1: %2", m.station, moduleError(c, m)) << '\n';
  }
  if (c.args.json)
    c.env.out << json({{"report", written.front()}, {"reports", written}, {"stations", stations.size()}, {"read", read}}).dump(2)
              << '\n';
  else
    for (const std::string& p : written)
      c.env.out << c.say("report: %1: %2 of %3 stations read", p, read, stations.size()) << '\n';
  c.env.out << std::flush;
  // Reports were written, yet a station that did not answer still decides the exit code.
  return exitCodeOfModules(data.modules);
}

}  // namespace cli::commands
