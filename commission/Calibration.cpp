/*
 * Calibrates channel offsets against a reference temperature and keeps the outcome as lines of
 * JSON. A run reads the module's identity and configuration, samples the channels, writes the
 * offsets it accepts, then waits, reads back and samples again. During a run an empty `result`
 * means undecided, and a set `offsetAfter` means written and due for verification. Temperatures
 * and offsets are whole tenths in memory and degrees in the file, and channels count from 0 in
 * memory but from 1 in text. When a record is read back, a bad field is thrown as a BadField,
 * which readRecord turns into a FileError.
 */
#include "commission/Calibration.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "module/ConfigFile.h"
#include "module/JsonReader.h"
#include "module/ModuleMap.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace commission {

using modbus::makeError;
using modbus::Status;
using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

std::optional<std::vector<int>> parseChannelList(const std::string& text, std::string& error) {
  std::vector<int> out;
  std::vector<bool> seen(module::kChannels, false);
  // Returns 0 for anything that is not a channel number, which works as a marker because channels
  // start at 1. The limit of two digits keeps stoi from throwing.
  auto number = [](const std::string& s) -> int {
    if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int n = std::stoi(s);
    return n >= 1 && n <= module::kChannels ? n : 0;
  };
  size_t start = 0;
  // `<=` gives an empty text, or the text after a trailing comma, one more round, where the empty
  // part is refused. The last part sets `start` to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    const size_t dash = part.find('-');
    const int lo = number(part.substr(0, dash));
    // A single number is a range of one. "7-9" gives lo 7 and hi 9, stored as 6, 7 and 8; "7-"
    // gives hi 0 and "9-7" gives hi below lo, and both fail the next test.
    const int hi = dash == std::string::npos ? lo : number(part.substr(dash + 1));
    if (lo == 0 || hi < lo) {
      error = (part.empty() ? std::string("an empty part") : "\"" + part + "\"") + ": channels 1..16, e.g. 1-16 or 1,3,5";
      return std::nullopt;
    }
    for (int c = lo; c <= hi; ++c) {
      // Covers overlaps between ranges too: "1-3,2" fails at channel 2.
      if (seen[static_cast<size_t>(c - 1)]) {
        error = "channel " + std::to_string(c) + " given twice";
        return std::nullopt;
      }
      seen[static_cast<size_t>(c - 1)] = true;
      out.push_back(c - 1);
    }
    start = end + 1;
  }
  return out;
}

bool CalibrationRun::allOk() const {
  // all_of is true for an empty list, so a run without channels has to be ruled out separately.
  return !error && !channels.empty() &&
         std::all_of(channels.begin(), channels.end(), [](const ChannelCalibration& c) { return c.ok(); });
}

namespace {

struct Stats {
  bool fault = false;
  double mean = 0;
  int spread = 0;
};

// The fault value takes part in the mean and the spread like a reading, so look at `fault` before
// using either. An empty list returns early, as there is no minimum to dereference and no count to
// divide by.
Stats statsOf(const std::vector<int>& v) {
  Stats s;
  if (v.empty()) return s;
  s.fault = std::any_of(v.begin(), v.end(), [](int x) { return x == module::kFaultTemperature; });
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  s.spread = *hi - *lo;
  double sum = 0;
  for (int x : v) sum += x;
  s.mean = sum / static_cast<double>(v.size());
  return s;
}

// N readings of all 16 channels; out[channel] the channel's values.
modbus::Result<std::vector<std::vector<int>>> sample(module::ModuleClient& client, modbus::LineClock& clock, int n,
                                                     int intervalMs) {
  std::vector<std::vector<int>> out(module::kChannels);
  for (int i = 0; i < n; ++i) {
    // Waits between rounds and not before the first: 10 rounds at 200 ms wait nine times, 1.8 s in
    // all.
    if (i > 0 && intervalMs > 0) clock.waitUs(static_cast<int64_t>(intervalMs) * 1000);
    auto t = client.readTemperatures();
    // One failed round drops the whole sample, so each list returned holds exactly n values.
    if (!t) return t.error();
    for (size_t c = 0; c < out.size(); ++c) out[c].push_back((*t)[c].tenths);
  }
  return out;
}

std::string tenths(double t) { return module::tenthsText(static_cast<int>(std::nearbyint(t))); }

}  // namespace

namespace {

// A channel's message in both languages: English in the record, Chinese for a Chinese run.
void say(ChannelCalibration& c, const texts::Both& words) {
  c.message = words.en;
  c.messageZh = words.zh;
}

}  // namespace

CalibrationRun calibrate(module::ModuleClient& client, modbus::LineClock& clock, const CalibrationOptions& o,
                         const std::string& time) {
  CalibrationRun run;
  // Ends the run on a line error. Only channels without a result are marked, so verdicts such as
  // "disabled" or "fault" survive. Before the channel entries exist, the error is all the run
  // carries.
  auto fail = [&](const modbus::Error& e) {
    run.error = e;
    for (ChannelCalibration& c : run.channels)
      if (c.result.empty()) c.result = "error", c.message = modbus::describe(e), c.messageZh = modbus::describeChinese(e);
    return run;
  };
  auto id = client.readIdentity();
  if (!id) return fail(id.error());
  auto rid = client.readRandomId();
  if (!rid) return fail(rid.error());
  // Read before sampling, since the new offset is worked out from the one in force while the
  // readings are taken.
  auto cfg = client.readConfig();
  if (!cfg) return fail(cfg.error());
  for (int ch : o.channels) {
    ChannelCalibration c;
    c.time = time;
    c.port = o.port;
    c.station = client.station();
    c.model = id->model;
    c.firmware = id->firmware;
    c.randomId = *rid;
    c.channel = ch;
    c.referenceTenths = o.referenceTenths;
    c.offsetBefore = cfg->channels[static_cast<size_t>(ch)].offsetTenths;
    run.channels.push_back(c);
  }
  auto before = sample(client, clock, o.samples, o.intervalMs);
  if (!before) return fail(before.error());

  bool anyWritten = false;
  for (ChannelCalibration& c : run.channels) {
    // Stored ahead of the checks, so a channel that is turned down still shows its readings in the
    // record.
    c.before = (*before)[static_cast<size_t>(c.channel)];
    if (!cfg->channels[static_cast<size_t>(c.channel)].enabled) {
      c.result = "disabled";
      say(c, texts::both("the channel is off"));
      continue;
    }
    const Stats s = statsOf(c.before);
    // Comes before the spread test, because one fault value among normal readings would also show
    // up as a huge spread.
    if (s.fault) {
      c.result = "fault";
      say(c, texts::both("a reading is a sensor fault"));
      continue;
    }
    if (s.spread > o.toleranceTenths) {
      c.result = "spread";
      say(c, texts::both("readings spread %1, more than %2", module::tenthsText(s.spread),
                         module::tenthsText(o.toleranceTenths)));
      continue;
    }
    // The readings already contain the old offset, so the correction is added to it. With offset
    // 3, reference 1000 and mean 996.5 the sum is 6.5, which nearbyint takes to 6 in the default
    // rounding mode (half to even).
    const double wanted = c.offsetBefore + (c.referenceTenths - s.mean);
    const int offset = static_cast<int>(std::nearbyint(wanted));
    // Tested on the rounded value, the one that would be written. The message shows the wanted
    // value rounded the same way.
    if (offset < module::kModuleOffsetMin || offset > module::kModuleOffsetMax) {
      c.result = "offset out of range";
      say(c, texts::both("the offset would be %1, the module takes -12.8..12.7", tenths(wanted)));
      continue;
    }
    auto w = client.setOffsetTenths(c.channel, offset);
    if (!w) {
      // This channel failed; those after it were never tried. The ones
      // written before are still verified below.
      run.error = w.error();
      c.result = "error";
      c.message = modbus::describe(w.error());
      c.messageZh = modbus::describeChinese(w.error());
      for (ChannelCalibration& later : run.channels)
        if (later.result.empty() && !later.offsetAfter && &later != &c) {
          later.result = "not attempted";
          say(later, texts::both("not attempted: CH%1's offset was not taken", c.channel + 1));
        }
      break;
    }
    // `result` stays empty from here until verification, so that a line error in between marks
    // this channel "error".
    c.offsetAfter = offset;
    anyWritten = true;
  }
  // With nothing written there is nothing to verify, so the wait and the second sample are
  // skipped. A failed first write also leaves here, with run.error set.
  if (!anyWritten) return run;

  // The module measures anew before the offset shows in its readings.
  if (o.settleMs > 0) clock.waitUs(static_cast<int64_t>(o.settleMs) * 1000);
  auto back = client.readConfig();
  // A failure from here on replaces an earlier write error in run.error; the written channels
  // become "error" and keep their `offsetAfter`.
  if (!back) return fail(back.error());
  auto after = sample(client, clock, o.samples, o.intervalMs);
  if (!after) return fail(after.error());
  for (ChannelCalibration& c : run.channels) {
    if (!c.offsetAfter) continue;
    c.after = (*after)[static_cast<size_t>(c.channel)];
    const int held = back->channels[static_cast<size_t>(c.channel)].offsetTenths;
    // Only the fault and the mean count after writing; the spread is not tested again. The 1e-9 in
    // the comparison keeps floating-point noise from failing a mean that is off by exactly the
    // tolerance.
    const Stats s = statsOf(c.after);
    // The offset read back is compared first, so a module holding another value is reported as
    // that and not as a wrong mean.
    if (held != *c.offsetAfter) {
      c.result = "not verified";
      say(c, texts::both("the module holds offset %1, written %2", module::tenthsText(held),
                         module::tenthsText(*c.offsetAfter)));
    } else if (s.fault || std::abs(s.mean - c.referenceTenths) > o.toleranceTenths + 1e-9) {
      c.result = "not verified";
      say(c, s.fault ? texts::both("a reading after is a sensor fault")
                     : texts::both("mean after %1, reference %2", tenths(s.mean), module::tenthsText(c.referenceTenths)));
    } else {
      c.result = "ok";
      say(c, texts::both("mean after %1", tenths(s.mean)));
    }
  }
  return run;
}

namespace {

OrderedJson values(const std::vector<int>& v) {
  OrderedJson a = OrderedJson::array();
  // A fault becomes null, so it cannot be taken for a real temperature; tenthsOf turns null back
  // into the fault value. A reading of 253 is written as 25.3.
  for (int x : v) a.push_back(x == module::kFaultTemperature ? OrderedJson(nullptr) : OrderedJson(x / 10.0));
  return a;
}

}  // namespace

std::string recordLine(const ChannelCalibration& c) {
  // The ordered type keeps the keys in the order they are assigned; plain nlohmann::json would
  // sort them by name.
  OrderedJson j;
  j["time"] = c.time;
  if (!c.port.empty()) j["port"] = c.port;
  j["station"] = c.station;
  j["identity"] = {{"model", c.model}, {"firmware", module::firmwareText(c.firmware)}, {"random_id", c.randomId}};
  j["channel"] = c.channel + 1;
  j["reference"] = c.referenceTenths / 10.0;
  j["readings_before"] = values(c.before);
  j["offset_before"] = c.offsetBefore / 10.0;
  // The key is written even when no offset was, as null, because recordOf requires it to be
  // present.
  j["offset_after"] = c.offsetAfter ? OrderedJson(*c.offsetAfter / 10.0) : OrderedJson(nullptr);
  j["readings_after"] = values(c.after);
  j["result"] = c.result;
  if (!c.message.empty()) j["message"] = c.message;
  // dump() without an indent gives a single line and escapes line breaks inside strings, so one
  // record stays one line.
  return j.dump();
}

modbus::Result<void> appendRecord(const std::string& path, const std::vector<ChannelCalibration>& entries) {
  std::string text;
  for (const ChannelCalibration& c : entries) text += recordLine(c) + "\n";
  // Read and append: the last byte tells whether a cut line ends the file.
  std::FILE* f = std::fopen(path.c_str(), "a+b");
  if (!f) return makeError(Status::FileError, path + ": cannot be written (" + std::strerror(errno) + ")");
  // Closes the file on every return below. The messages are built before it runs, so fclose cannot
  // change the errno they show.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
#ifndef _WIN32
  // A pipe or a device would swallow the record or hold the program.
  struct stat st {};
  if (::fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode))
    return makeError(Status::FileError, path + ": not a plain file; a record is a file that lines are added to");
#endif
  if (std::fseek(f, 0, SEEK_END) != 0) return makeError(Status::FileError, path + ": " + std::strerror(errno));
  const long size = std::ftell(f);
  if (size > 0 && std::fseek(f, size - 1, SEEK_SET) == 0 && std::fgetc(f) != '\n')
    text.insert(0, "\n");  // a cut line stays a line of its own
  // Needed even though "a" mode writes at the end: C requires a repositioning call between reading
  // a stream and writing to it.
  if (std::fseek(f, 0, SEEK_END) != 0) return makeError(Status::FileError, path + ": " + std::strerror(errno));
  // The flush brings an error such as a full disk to light here; the closer ignores what fclose
  // returns.
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  if (!ok) return makeError(Status::FileError, path + ": write failed (" + std::strerror(errno) + ")");
  return modbus::success();
}

namespace {

// Thrown for the first bad field of a line. An empty `field` means the line as a whole, and an
// empty `value` is reported as missing.
struct BadField {
  std::string field, value, allowed;
};

[[noreturn]] void bad(std::string field, const Json* v, std::string allowed) {
  throw BadField{std::move(field), module::shownValue(v), std::move(allowed)};
}

// `prefix` is the path up to the key with its dot, such as "identity."; the dot is cut off when
// the object itself is at fault. The reference returned points into `obj` and lives only as long
// as it does.
const Json& need(const Json& obj, const std::string& prefix, const char* key) {
  if (!obj.is_object()) bad(prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1), &obj, "an object");
  const auto it = obj.find(key);
  if (it == obj.end()) bad(prefix + key, nullptr, "present");
  return *it;
}

std::string text(const Json& obj, const std::string& prefix, const char* key) {
  const Json& v = need(obj, prefix, key);
  if (!v.is_string()) bad(prefix + key, &v, "a text");
  return v.get<std::string>();
}

int integer(const Json& obj, const std::string& prefix, const char* key, int lo, int hi) {
  const Json& v = need(obj, prefix, key);
  const std::string allowed = "an integer " + std::to_string(lo) + ".." + std::to_string(hi);
  // A number written with a fraction, even 5.0, is stored as floating point and refused here.
  if (!v.is_number_integer()) bad(prefix + key, &v, allowed);
  if (v.is_number_unsigned() ? v.get<uint64_t>() > static_cast<uint64_t>(hi)
                             : (v.get<int64_t>() < lo || v.get<int64_t>() > hi))
    bad(prefix + key, &v, allowed);
  return static_cast<int>(v.get<int64_t>());
}

// Degrees as tenths; null (a sensor fault) where `fault` allows it.
int tenthsOf(const Json& v, const std::string& field, bool fault) {
  const char* allowed = fault ? "a temperature -3276.8..3276.7 or null" : "a number -3276.8..3276.7";
  if (fault && v.is_null()) return module::kFaultTemperature;
  if (!v.is_number()) bad(field, &v, allowed);
  // Rounding removes the small binary error of the multiplication, so 25.3 comes back as 253. A
  // huge number can overflow to infinity here, which the isfinite test below catches.
  const double t = std::nearbyint(v.get<double>() * 10);
  if (!std::isfinite(t) || t < -32768 || t > 32767) bad(field, &v, allowed);
  return static_cast<int>(t);
}

std::vector<int> readings(const Json& obj, const char* key) {
  const Json& v = need(obj, "", key);
  if (!v.is_array()) bad(key, &v, "a list of temperatures");
  std::vector<int> out;
  for (size_t i = 0; i < v.size(); ++i)
    out.push_back(tenthsOf(v[i], std::string(key) + "[" + std::to_string(i + 1) + "]", true));
  return out;
}

// "1.00" as info shows it; records written before give the register's number (256).
uint16_t firmwareOf(const Json& v) {
  const char* allowed = "a version such as \"1.00\" (or its register 0..65535)";
  // The older form, the bare register value: 256 is the same version as "1.00".
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 65535) return static_cast<uint16_t>(v.get<uint64_t>());
  if (!v.is_string()) bad("identity.firmware", &v, allowed);
  const std::string t = v.get<std::string>();
  // `rest` is there to detect trailing text: sscanf returns 3 instead of 2 when a character
  // follows the second number.
  unsigned hi = 0, lo = 0;
  char rest = 0;
  // At most 8 characters keeps both numbers within an unsigned int. Formatting the result again
  // and comparing refuses other spellings that sscanf would accept, such as a leading blank or a
  // plus sign. "1.00" gives 1 << 8 | 0 = 256.
  if (t.size() > 8 || std::sscanf(t.c_str(), "%u.%u%c", &hi, &lo, &rest) != 2 || hi > 255 ||
      lo > 255 || module::firmwareText(static_cast<uint16_t>(hi << 8 | lo)) != t)
    bad("identity.firmware", &v, allowed);
  return static_cast<uint16_t>(hi << 8 | lo);
}

// Fields are checked in this order, so the first bad one is the one named. `port` and `message`
// may be absent, as recordLine leaves them out when empty. messageZh stays empty, so messageIn
// falls back to `message`.
ChannelCalibration recordOf(const Json& j) {
  ChannelCalibration c;
  c.time = text(j, "", "time");
  if (j.contains("port")) c.port = text(j, "", "port");
  c.station = integer(j, "", "station", 0, 255);
  const Json& id = need(j, "", "identity");
  c.model = text(id, "identity.", "model");
  c.firmware = firmwareOf(need(id, "identity.", "firmware"));
  c.randomId = static_cast<uint16_t>(integer(id, "identity.", "random_id", 0, 65535));
  c.channel = integer(j, "", "channel", 1, module::kChannels) - 1;
  c.referenceTenths = tenthsOf(need(j, "", "reference"), "reference", false);
  c.before = readings(j, "readings_before");
  c.offsetBefore = tenthsOf(need(j, "", "offset_before"), "offset_before", false);
  if (const Json& after = need(j, "", "offset_after"); !after.is_null()) c.offsetAfter = tenthsOf(after, "offset_after", false);
  c.after = readings(j, "readings_after");
  c.result = text(j, "", "result");
  if (j.contains("message")) c.message = text(j, "", "message");
  return c;
}

}  // namespace

modbus::Result<RecordFile> readRecord(const std::string& path) {
  std::string all;
  if (auto r = module::readCapped(path, kMaxRecordBytes, all); !r) return r.error();
  RecordFile out;
  const std::string where = path + ": line ";
  size_t lineNo = 0;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string_view line(all.data() + at, end - at);
    at = end + 1;
    // Blank lines are counted too, so the numbers in messages match what an editor shows.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    module::JsonProblem jp;
    const std::optional<Json> j = module::parseUserJson(line, jp);
    // Only a syntax error is skipped. Other parse problems are thrown below as a BadField and
    // refuse the whole file, like a bad field does.
    if (!j && jp.kind == module::JsonProblem::Kind::Syntax) {
      // A write that was cut short (a full disk, a killed run): the lines
      // before and after it still hold.
      out.skipped.push_back(where + std::to_string(lineNo) + ": cut short or no JSON, skipped");
      out.skippedLines.push_back(lineNo);
      continue;
    }
    try {
      if (!j) throw BadField{module::pathText(jp.path), module::shownValue(jp), module::allowedText(jp)};
      out.entries.push_back(recordOf(*j));
    } catch (const BadField& b) {
      std::string m = where + std::to_string(lineNo) + ": " + (b.field.empty() ? "the line" : b.field);
      m += b.value.empty() ? (b.field.empty() ? "" : " missing") : " = " + b.value;
      return makeError(Status::FileError, m + "; allowed: " + b.allowed + " (not a calibration record)");
    }
  }
  // Skipped lines are tolerated only beside at least one good record. An empty file, or one of
  // blank lines, has skipped nothing and comes back with no entries.
  if (out.entries.empty() && !out.skipped.empty())
    return makeError(Status::FileError, path + ": not a calibration record (no line is one; " + out.skipped.front() + ")");
  return out;
}

}  // namespace commission
