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

// Commissioning as steps over a ModuleClient; every result is data that the
// renderers (Report.h) turn into text, JSON, HTML or PDF.
namespace commission {

using Readings = std::array<module::Temperature, module::kChannels>;

// The steps of one module, in order; a failure names the one it stopped at.
enum class Step { Find, Address, Configure, Identity, Readings, Checks };
const char* stepName(Step s);     // "find", "address", ...
const char* stepNameZh(Step s);   // "查找", "设站号", ...

// One check of a module; the channel checks name the channels that failed.
struct CheckResult {
  std::string name;           // "model", "random_id", "fault", "disabled", "range", "stuck"
  bool pass = false;
  std::string detail;         // what was seen ("CH3: fault in 5 of 5 readings")
  std::vector<int> channels;  // 0..15 that failed it
};
const char* checkNameZh(const std::string& name);  // "型号", "故障", ...

// What happened to one module (of a plan, or one station of a report).
struct ModuleResult {
  std::string label;
  int station = 0;
  enum class State { Passed, Failed, NotReached } state = State::NotReached;
  bool readdressed = false;  // was new at station 1 (or would be, in a dry run)
  std::vector<module::Difference> written;  // what was written, or would be in a dry run
  std::optional<module::WriteOutcome> outcome;  // the configuration step's, setting by setting
  bool configured = false;                  // configuration step done (written or already so)
  std::optional<module::Identity> identity;
  std::optional<uint16_t> randomId;
  std::optional<module::ModuleConfig> config;  // as read from the module after writing
  std::vector<Readings> readings;
  std::vector<CheckResult> checks;
  std::optional<modbus::Error> error;  // the error of the step it stopped at
  std::optional<Step> failedStep;      // with `error`, or Checks when a check failed
  bool passed() const { return state == State::Passed; }
};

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
