#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commission/Plan.h"
#include "modbus/LineClock.h"
#include "modbus/Result.h"
#include "module/ModuleClient.h"
#include "module/WriteOutcome.h"
#include "texts/Catalogue.h"

// Commissioning as steps over a ModuleClient; every result is data that the
// renderers (Report.h) turn into text, JSON, HTML or PDF.
namespace commission {

using Readings = std::array<module::Temperature, module::kChannels>;

// The steps of one module, in order; a failure names the one it stopped at.
enum class Step { Find, Address, Configure, Identity, Readings, Checks };
const char* stepName(Step s);     // "find", "address", ...
const char* stepNameZh(Step s);   // "查找", "设站号", ...
const char* stepText(Step s, texts::Language l);  // as a report says it: "finding the module", "查找模块"

// One check of a module; the channel checks name the channels that failed.
struct CheckResult {
  std::string name;           // "model", "random_id", "fault", "disabled", "range", "stuck"
  bool pass = false;
  std::string detail;         // what was seen ("CH3: fault in 5 of 5 readings")
  std::vector<int> channels;  // 0..15 that failed it
  std::string criterion;      // what passes ("CH1-15: 10.0..15.0"), so a reader can judge the detail
  // The same two in Chinese, made from the same facts at the same time.
  std::string detailZh = {}, criterionZh = {};
};
const char* checkNameZh(const std::string& name);  // "型号", "故障", ...
const char* checkText(const std::string& name, texts::Language l);  // "sensor fault", "传感器故障"

// What became of one setting in this run: the one account that text, JSON,
// HTML and PDF all give.
struct SettingChange {
  enum class State { WouldWrite, Written, PutBack, NotPutBack };
  module::Difference setting;  // have: before this run; want: the plan's
  State state = State::Written;
};
// "would write", "written", "put back", "could not be put back".
const char* changeStateName(SettingChange::State s);
// "将写入", "已写入", "已恢复原值", "未能恢复".
const char* changeStateZh(SettingChange::State s);
const char* changeStateText(SettingChange::State s, texts::Language l);

// What happened to one module (of a plan, or one station of a report).
struct ModuleResult {
  std::string label;
  int station = 0;
  enum class State { Passed, Failed, NotReached } state = State::NotReached;
  bool readdressed = false;  // new at station 1 and given its station (or would be, in a dry run)
  // Given station 1 -> station by an earlier run (its JSON report, dated):
  // a rerun's report still names the address change.
  std::optional<std::string> readdressedBefore;
  // Every setting this run wrote or would write, in order, the station first.
  std::vector<SettingChange> changes;
  bool configured = false;  // configuration step done (written or already so)
  std::optional<module::Identity> identity;
  std::optional<uint16_t> randomId;
  std::optional<module::ModuleConfig> config;  // as read from the module after writing
  std::vector<Readings> readings;
  std::vector<CheckResult> checks;
  std::optional<modbus::Error> error;  // the error of the step it stopped at
  // `error` as a Chinese report says it, where this step's own words are in
  // it; empty: modbus::describeChinese(*error).
  std::string errorZh = {};
  std::optional<Step> failedStep;      // with `error`, or Checks when a check failed
  bool passed() const { return state == State::Passed; }
  // The settings in state `s`, the station a new module got left out.
  size_t settingsIn(SettingChange::State s) const;
};

// "passed", "failed", "not reached"; a dry run that passed is "dry run"
// (nothing was written, so it did not pass anything).
const char* outcomeName(const ModuleResult& m, bool dryRun);

struct CommissionOptions {
  int samples = 5;         // readings per module
  int intervalMs = 200;    // between readings
  bool dryRun = false;
  bool stopOnError = false;
  // Set (Ctrl-C): stops between modules, never inside one.
  const std::atomic<bool>* interrupted = nullptr;
};

struct CommissionResult {
  std::string planName;
  bool dryRun = false;
  std::vector<ModuleResult> modules;  // plan order; those not reached too
  bool interrupted = false;           // stopped by the interrupt flag
  bool allPassed() const;
};

// Called before each module (index, label) so that a caller can show progress.
using Progress = std::function<void(size_t index, const std::string& label)>;

// Runs the plan on `master` (open at the plan's line). Per module: find it at
// its station, or take the one new module at station 1 when exactly one
// answers there and the plan gives 1 to nobody; write what differs and read
// back; read identity; take the readings and check them.
CommissionResult commissionPlan(modbus::RtuMaster& master, modbus::LineClock& clock, const Plan& plan,
                                const CommissionOptions& options, const Progress& progress = {});

// The checks of one module's readings and configuration.
std::vector<CheckResult> checkModule(const PlanModule& plan, const ModuleResult& seen);

// The state of one station as a report shows it: identity, configuration and
// `samples` readings; no checks.
ModuleResult readStation(modbus::RtuMaster& master, modbus::LineClock& clock, int station, int samples,
                         int intervalMs);

// N readings of all 16 channels, `intervalMs` apart.
modbus::Result<std::vector<Readings>> takeReadings(module::ModuleClient& client, modbus::LineClock& clock,
                                                  int samples, int intervalMs);

}  // namespace commission
