/*
 * Turns the JSON text of a commissioning plan into a Plan, or into one PlanProblem naming the
 * first field refused. readPlanFile fetches the text and parsePlan parses it; readPlan then walks
 * the JSON top down, handing sections to readLine, readConfigOf and readChecks. A refusal inside
 * that walk leaves as a FieldRefused exception, which parsePlan catches and returns as an error.
 * The Reader passed along is the shared state: it holds the file's name, the folder for relative
 * paths, and the module being read, which must be set before a module's fields are touched.
 */
#include "commission/Plan.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "module/ConfigFile.h"
#include "module/JsonFields.h"
#include "module/JsonReader.h"

namespace commission {

using modbus::makeError;
using modbus::Status;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A channel's own entry replaces the general range; the two are not intersected. With range [10,
// 40] and ranges {"3": [0, 200]}, channel index 2 gets 0..2000 tenths and the others 100..400.
std::optional<Range> Checks::rangeOf(int channel) const {
  if (auto it = ranges.find(channel); it != ranges.end()) return it->second;
  return range;
}

namespace {

// The shared checks, and the plan's own: a range, and which module is read.
class Reader : public module::JsonFields {
 public:
  Reader(std::string file, std::string dir) : file_(std::move(file)), dir_(std::move(dir)) {}

  // [lo, hi] in degrees with at most one decimal, lo <= hi.
  Range range(const Json& v, const std::string& field) const {
    const std::string allowed = "[low, high] in degrees, -3276.8..3276.7, one decimal at most, low <= high";
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) fail(field, &v, allowed);
    int ends[2];
    for (int i = 0; i < 2; ++i) {
      // Scaling to tenths can leave a small binary error, so up to 1e-6 is forgiven. 10.3 becomes
      // 103, while 10.25 becomes 102.5, which is half a step from an integer and refused. The
      // bounds are those of a signed 16-bit value and are tested before the cast to int.
      const double t = v[static_cast<size_t>(i)].get<double>() * 10.0;
      const double r = std::nearbyint(t);
      if (!std::isfinite(t) || std::abs(t - r) > 1e-6 || r < -32768 || r > 32767) fail(field, &v, allowed);
      ends[i] = static_cast<int>(r);
    }
    // Equal ends pass: [20, 20] accepts exactly 200 tenths.
    if (ends[0] > ends[1]) fail(field, &v, allowed);
    return Range{ends[0], ends[1]};
  }

  // Stays 0 while the plan's own fields are read; parsePlan takes the number from here when a
  // refusal reaches it.
  void setModule(int m) { module_ = m; }
  int moduleNo() const { return module_; }
  const std::string& file() const { return file_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string file_, dir_;
  int module_ = 0;
};

// The port goes out through the parameter because it belongs to the Plan, not to LineSettings; it
// is left as it was when the plan names none.
modbus::LineSettings readLine(const Reader& rd, const Json& j, std::optional<std::string>& port) {
  if (!j.is_object()) rd.fail("line", &j, "an object with baud, parity, stop_bits (and port)");
  rd.onlyKeys(j, "line.", {"port", "baud", "parity", "stop_bits"});
  if (const Json* p = rd.find(j, "port")) port = rd.text(*p, "line.port");
  modbus::LineSettings line;
  const std::string baudAllowed = "1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200";
  const Json& baud = rd.need(j, "line.", "baud", baudAllowed);
  // The 1..1000000 bound comes before the casts to int: 4294976896 would otherwise narrow to 9600
  // and pass. The rate must then be known both to the program's own line (speedCodeOf) and to the
  // module (busCodeOf); readPlan relies on the second when it dereferences busCodeOf untested.
  if (!baud.is_number_integer() || baud.get<int64_t>() < 1 || baud.get<int64_t>() > 1'000'000 ||
      modbus::speedCodeOf(static_cast<int>(baud.get<int64_t>())) < 0 ||
      !module::busCodeOf(static_cast<int>(baud.get<int64_t>())))
    rd.fail("line.baud", &baud, baudAllowed);
  line.baud = static_cast<int>(baud.get<int64_t>());
  const Json& parity = rd.need(j, "line.", "parity", "\"none\", \"odd\" or \"even\"");
  const auto pc = parity.is_string() ? module::parityCodeOf(parity.get<std::string>()) : std::nullopt;
  if (!pc) rd.fail("line.parity", &parity, "\"none\", \"odd\" or \"even\"");
  // Dereferenced without a test, so each code parityCodeOf can return must be one that parityOf
  // knows.
  line.parity = *module::parityOf(*pc);
  const Json& stop = rd.need(j, "line.", "stop_bits", "1 or 2");
  line.stopBits = static_cast<int>(rd.integer(stop, "line.stop_bits", 1, 2));
  return line;
}

// An empty object leaves the same Checks as leaving "checks" out: no field is set.
Checks readChecks(const Reader& rd, const Json& j) {
  if (!j.is_object()) rd.fail("checks", &j, "an object with model, range, ranges, random_id");
  rd.onlyKeys(j, "checks.", {"model", "range", "ranges", "random_id"});
  Checks c;
  if (const Json* m = rd.find(j, "model")) c.model = rd.text(*m, "checks.model");
  if (const Json* r = rd.find(j, "range")) c.range = rd.range(*r, "checks.range");
  if (const Json* rs = rd.find(j, "ranges")) {
    if (!rs->is_object()) rd.fail("checks.ranges", rs, "an object of channel \"1\"..\"16\": [low, high]");
    for (auto it = rs->begin(); it != rs->end(); ++it) {
      const std::string& k = it.key();
      // At most two digits, so stoi cannot throw; a key of another shape becomes channel 0 and
      // fails the next test.
      const bool digits = !k.empty() && k.size() <= 2 && k.find_first_not_of("0123456789") == std::string::npos;
      const int ch = digits ? std::stoi(k) : 0;
      // A leading zero is refused so that "3" and "03" cannot both stand for one channel. Keys
      // count from 1, the map from 0: "16" is stored under 15.
      if (ch < 1 || ch > module::kChannels || k[0] == '0')
        rd.fail("checks.ranges." + k, &it.value(), "channel keys \"1\"..\"16\"");
      c.ranges[ch - 1] = rd.range(it.value(), "checks.ranges." + k);
    }
  }
  if (const Json* id = rd.find(j, "random_id")) c.randomId = static_cast<uint16_t>(rd.integer(*id, "checks.random_id", 0, 65535));
  return c;
}

module::ModuleConfig readConfigOf(const Reader& rd, const Json& v, std::string& source) {
  const std::string allowed = "a configuration file's path (relative to the plan) or a qv64k-config object";
  // A placeholder error: both accepted branches replace it, and the last branch leaves through
  // fail. An empty string is neither a usable path nor an object, so it ends there too.
  modbus::Result<module::ConfigFileData> data = modbus::makeError(Status::FileError, "");
  if (v.is_string() && !v.get<std::string>().empty()) {
    fs::path p = fs::path(v.get<std::string>());
    // With no plan folder the path stays relative to the working directory.
    if (p.is_relative() && !rd.dir().empty()) p = fs::path(rd.dir()) / p;
    source = p.string();
    data = module::readConfigFile(source);
  } else if (v.is_object()) {
    source = "inline";
    // Written back to text so that an inline object passes through the configuration's text
    // parser; the name given here is the one that parser gets for the source.
    data = module::parseConfig(v.dump(), rd.file() + " (config)");
  } else {
    rd.fail("config", &v, allowed);
  }
  // The configuration's own message names its file and field.
  if (!data) rd.fail("config", &v, "a good configuration (" + data.error().message + ")");
  return data->config;
}

Plan readPlan(Reader& rd, const Json& j) {
  if (!j.is_object()) rd.fail("", &j, "a JSON object");
  Plan plan;
  const std::string fmt = std::string("\"") + kPlanFormat + "\"";
  const Json& format = rd.need(j, "", "format", fmt);
  // Format and version are tested before the other fields, so a file of another kind is refused
  // for what it is.
  if (!format.is_string() || format.get<std::string>() != kPlanFormat) rd.fail("format", &format, fmt);
  plan.version = static_cast<int>(
      rd.integer(rd.need(j, "", "version", "an integer 1..1"), "version", kPlanMinVersion, kPlanVersion));
  plan.name = rd.text(rd.need(j, "", "name", "a text, not empty"), "name");
  plan.line = readLine(rd, rd.need(j, "", "line", "an object with baud, parity, stop_bits"), plan.port);

  const std::string listAllowed = "a list of 1..247 modules";
  const Json& mods = rd.need(j, "", "modules", listAllowed);
  // Stations must differ and lie within the station limits, so a longer list could not be valid.
  if (!mods.is_array() || mods.empty() || mods.size() > module::kStationMax) rd.fail("modules", &mods, listAllowed);
  std::set<int> stations;
  std::set<std::string> labels;
  for (size_t i = 0; i < mods.size(); ++i) {
    // Set before the entry is looked at, so that even an entry that is no object is reported under
    // its place, counted from 1.
    rd.setModule(static_cast<int>(i + 1));
    const Json& m = mods[i];
    if (!m.is_object()) rd.fail("", &m, "an object with label, station, config (and checks)");
    rd.onlyKeys(m, "", {"label", "station", "config", "checks"});
    PlanModule pm;
    pm.label = rd.text(rd.need(m, "", "label", "a text, not empty"), "label");
    // insert reports a duplicate by its false second value. Indexing the const object needs an
    // existing key, which the line above has established.
    if (!labels.insert(pm.label).second) rd.fail("label", &m["label"], "a label no other module has");
    const Json& st = rd.need(m, "", "station", "an integer 1..247");
    pm.station = static_cast<int>(rd.integer(st, "station", module::kStationMin, module::kStationMax));
    if (!stations.insert(pm.station).second) rd.fail("station", &st, "a station no other module has");
    pm.config = readConfigOf(rd, rd.need(m, "", "config", "a configuration file's path or object"), pm.configSource);
    // The plan's line and station are where the module is to answer.
    pm.config.comm.station = static_cast<uint16_t>(pm.station);
    // Whatever line and station the configuration brought are overwritten, so the value check
    // below judges the merged result.
    pm.config.comm.busSpeedCode = *module::busCodeOf(plan.line.baud);
    // The module's codes are not the counts: one stop bit is code 0, two are code 2.
    pm.config.comm.stopBitsCode = plan.line.stopBits == 2 ? 2 : 0;
    pm.config.comm.parityCode = plan.line.parity == modbus::Parity::None  ? 0
                                : plan.line.parity == modbus::Parity::Odd ? 1
                                                                          : 2;
    // What the module would refuse is refused here, before anything is sent.
    if (auto v = module::checkModuleValues(pm.config, module::Scope::ChannelsAndComm); !v)
      rd.fail("config", &m["config"], "values the module takes (" + v.error().message + ")");
    if (const Json* c = rd.find(m, "checks")) pm.checks = readChecks(rd, *c);
    plan.modules.push_back(std::move(pm));
  }
  return plan;
}

}  // namespace

std::string describe(const PlanProblem& p) {
  std::string where = p.file + ": ";
  if (p.module > 0) where += "module " + std::to_string(p.module) + ": ";
  return module::fieldMessage(where, {p.field, p.value, p.allowed}, p.module > 0 ? "entry" : "not a plan");
}

namespace {

// Where a limit of the JSON text was broken, as a field: "modules[2].checks"
// is module 2's "checks".
PlanProblem problemAt(const std::string& file, const module::JsonProblem& jp) {
  PlanProblem p{file, 0, module::pathText(jp.path), module::shownValue(jp), module::allowedText(jp)};
  // Needs both the list and a place in it; a limit broken at "modules" itself stays a field of the
  // plan, with module 0.
  if (jp.path.size() > 1 && jp.path[0].key == "modules" && jp.path[1].place > 0) {
    // Capped while still a size_t, so that a huge place cannot overflow the int.
    p.module = static_cast<int>(std::min<size_t>(jp.path[1].place, 999));
    p.field = module::pathText(jp.path, 2);
  }
  return p;
}

}  // namespace

// `problem` may be null; it is written when the plan is refused and left untouched on success.
modbus::Result<Plan> parsePlan(std::string_view text, const std::string& file, const std::string& dir,
                               PlanProblem* problem) {
  module::JsonProblem jp;
  const std::optional<Json> j = module::parseUserJson(text, jp);
  if (!j) {
    const PlanProblem p = problemAt(file, jp);
    if (problem) *problem = p;
    return makeError(Status::FileError, describe(p));
  }
  Reader rd(file, dir);
  try {
    return readPlan(rd, *j);
  } catch (const module::FieldRefused& r) {
    // The Reader is declared outside the try block, so the module number set before the throw can
    // still be read here.
    const PlanProblem p{file, rd.moduleNo(), r.field, r.value, r.allowed};
    if (problem) *problem = p;
    return makeError(Status::FileError, describe(p));
  }
}

// A file that cannot be read returns the reader's own error and leaves `problem` alone. A bare
// name such as "rack.json" has an empty parent path, so its configurations are sought from the
// working directory.
modbus::Result<Plan> readPlanFile(const std::string& path, PlanProblem* problem) {
  std::string text;
  if (auto r = module::readCapped(path, kMaxPlanFileBytes, text); !r) return r.error();
  return parsePlan(text, path, fs::path(path).parent_path().string(), problem);
}

}  // namespace commission
