#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/Framing.h"
#include "modbus/RtuMaster.h"
#include "modbus/Result.h"
#include "module/ModuleConfig.h"

// The commissioning plan: JSON, UTF-8, versioned like the configuration file.
// {"format": "qv64k-plan", "version": 1, "name": "柜2",
//  "line": {"port": "COM3", "baud": 9600, "parity": "none", "stop_bits": 1},
//  "modules": [{"label": "柜2-槽3", "station": 5, "config": "m5.json",
//               "checks": {"model": "QV64K", "range": [10, 40],
//                          "ranges": {"3": [0, 200]}, "random_id": 4660}}]}
// "config" is a configuration file's path (relative to the plan) or the same
// object inline; "checks" and each of its fields are optional.
namespace commission {

inline constexpr const char* kPlanFormat = "qv64k-plan";
inline constexpr int kPlanMinVersion = 1, kPlanVersion = 1;

// A plausible range of readings, tenths of a degree, both ends included.
struct Range {
  int lo = 0, hi = 0;
  bool operator==(const Range&) const = default;
};

struct Checks {
  std::optional<std::string> model;
  std::optional<Range> range;     // every enabled channel
  std::map<int, Range> ranges;    // by channel 0..15, instead of `range`
  std::optional<uint16_t> randomId;
  // The range for one channel; nullopt when none applies.
  std::optional<Range> rangeOf(int channel) const;
};

struct PlanModule {
  std::string label;
  int station = 1;
  std::string configSource;  // the path as resolved, or "inline"
  module::ModuleConfig config;  // channels as the file gives them; comm from the plan
  Checks checks;
};

struct Plan {
  int version = kPlanVersion;
  std::string name;
  std::optional<std::string> port;
  modbus::LineSettings line;
  std::vector<PlanModule> modules;
};

// The first bad field of a plan, by name.
struct PlanProblem {
  std::string file;
  int module = 0;       // 1.. for a field of a module, 0 for the plan's own
  std::string field;    // "station", "checks.range", "line.baud"; empty when no JSON
  std::string value;    // as written (JSON text), empty if missing
  std::string allowed;
};
// "rack.json: module 2: station = 300; allowed: an integer 1..247"
std::string describe(const PlanProblem& p);

// Checks every field (and reads the configuration files it names, relative
// to `dir`); the first bad one is a FileError whose message is describe().
// The JSON limits of module/JsonReader.h hold: a key twice in one object
// (a second "checks" or "modules") or nesting deeper than 16 is refused.
modbus::Result<Plan> parsePlan(std::string_view text, const std::string& file, const std::string& dir,
                               PlanProblem* problem = nullptr);
// Read as every file a user hands in (platform::readCapped).
inline constexpr size_t kMaxPlanFileBytes = 1024 * 1024;
modbus::Result<Plan> readPlanFile(const std::string& path, PlanProblem* problem = nullptr);

}  // namespace commission
