/*
 * Turns the JSON configuration text into a ConfigFileData and back. On the way in, parseUserJson
 * applies the limits on the text, then readData takes the keys in a fixed order and hands the
 * channel entries to readChannel; both pull values through a Reader, whose fail throws a Bad that
 * parseConfig turns into a FileError. On the way out, formatConfig translates the stored codes
 * into readable values and writeConfigFile passes the text to writeWholeFile. Reading stops at the
 * first bad field, so the order of the checks decides which one is reported.
 */
#include "module/ConfigFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "module/ConfigKeys.h"
#include "module/JsonReader.h"
#include "module/WholeFile.h"
#include "platform/CappedRead.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace module {

using modbus::makeError;
using modbus::Status;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The first bad field; parsing stops at it.
struct Bad {
  FileProblem problem;
};

// Carries the file name, so that a failed check deep in the tree can build a whole FileProblem.
// The JSON tree has to outlive the pointers and references that find and need return, as they
// point into it.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  // The problem is stored as text, with no pointer into the JSON tree, so it stays valid while the
  // throw unwinds the stack. A null `value` stands for a missing key.
  [[noreturn]] void fail(int channel, std::string field, const Json* value, std::string allowed) const {
    throw Bad{FileProblem{file_, channel, std::move(field), shownValue(value), std::move(allowed)}};
  }

  // Null means the key is absent. A key written as null is found, and the type check that follows
  // refuses it instead of treating it as missing.
  const Json* find(const Json& obj, const char* key) const {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  const Json& need(const Json& obj, const char* key, int channel, const std::string& allowed) const {
    const Json* v = find(obj, key);
    if (!v) fail(channel, key, nullptr, allowed);
    return *v;
  }

  // Takes whole JSON numbers only: 5.0 is held as floating point and ends in the last branch. `hi`
  // must not be negative, since the unsigned branch casts it to uint64_t.
  int64_t integer(const Json& obj, const char* key, int channel, int64_t lo, int64_t hi) const {
    const std::string allowed = "an integer " + std::to_string(lo) + ".." + std::to_string(hi);
    const Json& v = need(obj, key, channel, allowed);
    int64_t n = 0;
    // Has to come first, because is_number_integer is true for unsigned numbers too. Read as
    // int64_t, 18446744073709551615 would turn into -1; here it is compared unsigned.
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(hi)) fail(channel, key, &v, allowed);
      n = static_cast<int64_t>(u);
    } else if (v.is_number_integer()) {
      n = v.get<int64_t>();
    } else {
      fail(channel, key, &v, allowed);
    }
    if (n < lo || n > hi) fail(channel, key, &v, allowed);
    return n;
  }

  std::optional<std::string> optionalString(const Json& obj, const char* key, int channel) const {
    const Json* v = find(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(channel, key, v, "a text");
    return v->get<std::string>();
  }

  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// `chOut` tells readData which slot the result belongs to: entries may come in any order, and one
// with ch 7 in first place fills channel 7.
ChannelConfig readChannel(const Reader& rd, const Json& e, int index, int& chOut) {
  const int where = index + 1;  // until "ch" is known, its place in the list
  if (!e.is_object()) rd.fail(where, keys::kChannels, &e, "an object with ch, type, type_code, enabled, offset, k, b");
  const int ch = static_cast<int>(rd.integer(e, keys::kCh, where, 1, kChannels));
  chOut = ch;
  ChannelConfig c;

  const std::string typeAllowed = "one of " + sensorNamesList();
  const std::optional<std::string> name = rd.optionalString(e, keys::kType, ch);
  const Json* codeJson = rd.find(e, keys::kTypeCode);
  std::optional<uint16_t> code;
  if (codeJson) code = static_cast<uint16_t>(rd.integer(e, keys::kTypeCode, ch, 0, 255));
  const std::optional<uint16_t> byName = name ? sensorCodeOf(*name) : std::nullopt;
  // A name the table lacks is refused even beside a code: the code alone
  // would write a type that nobody named.
  if (name && !byName) rd.fail(ch, keys::kType, rd.find(e, keys::kType), typeAllowed);
  // With both keys present the code has to be the one the name stands for, and the message gives
  // that code. A code alone passes without a look at the sensor table; a name alone supplies the
  // code.
  if (code) {
    if (byName && *byName != *code)
      rd.fail(ch, keys::kTypeCode, codeJson,
              std::to_string(*byName) + ", the code of " + std::string(*sensorNameOf(*byName)));
    c.typeCode = *code;
  } else if (byName) {
    c.typeCode = *byName;
  } else {
    // Neither key is there, so the problem is reported as a missing type.
    rd.fail(ch, keys::kType, rd.find(e, keys::kType), typeAllowed);
  }

  const Json& en = rd.need(e, keys::kEnabled, ch, "true or false");
  if (!en.is_boolean()) rd.fail(ch, keys::kEnabled, &en, "true or false");
  c.enabled = en.get<bool>();

  const std::string offAllowed = "a number -3276.8..3276.7 with at most one decimal";
  const Json& off = rd.need(e, keys::kOffset, ch, offAllowed);
  if (!off.is_number()) rd.fail(ch, keys::kOffset, &off, offAllowed);
  // Offsets are kept in tenths: -0.5 becomes -5. Multiplying by ten may miss the whole number by a
  // tiny binary error, so 1e-6 is tolerated, while 0.25 gives 2.5, lies 0.5 from a whole number
  // and is refused.
  const double tenths = off.get<double>() * 10.0;
  const double rounded = std::nearbyint(tenths);
  // The range is tested before the cast to int16_t, as casting a double that does not fit is
  // undefined behaviour.
  if (!std::isfinite(tenths) || std::abs(tenths - rounded) > 1e-6 || rounded < kOffsetTenthsMin ||
      rounded > kOffsetTenthsMax)
    rd.fail(ch, keys::kOffset, &off, offAllowed);
  c.offsetTenths = static_cast<int16_t>(rounded);

  c.k = static_cast<uint16_t>(rd.integer(e, keys::kK, ch, 0, 65535));
  c.b = static_cast<uint16_t>(rd.integer(e, keys::kB, ch, 0, 65535));
  return c;
}

ConfigFileData readData(const Reader& rd, const Json& j) {
  if (!j.is_object()) rd.fail(0, "", &j, "a JSON object");
  ConfigFileData d;
  const std::string formatAllowed = std::string("\"") + keys::kFormatName + "\"";
  const Json& format = rd.need(j, keys::kFormat, 0, formatAllowed);
  // The type is tested before get: on a wrong type get throws nlohmann's own exception, which
  // parseConfig does not catch, since it handles Bad alone.
  if (!format.is_string() || format.get<std::string>() != keys::kFormatName)
    rd.fail(0, keys::kFormat, &format, formatAllowed);
  d.version = static_cast<int>(rd.integer(j, keys::kVersion, 0, keys::kMinVersion, keys::kCurrentVersion));
  d.model = rd.optionalString(j, keys::kModel, 0);
  d.saved = rd.optionalString(j, keys::kSaved, 0);

  d.config.comm.station = static_cast<uint16_t>(rd.integer(j, keys::kStation, 0, kStationMin, kStationMax));

  const std::string baudAllowed = "1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600 or 115200";
  const Json& baud = rd.need(j, keys::kBaud, 0, baudAllowed);
  std::optional<uint16_t> speedCode;
  // The clamp comes before the narrowing to int. Without it 4294976896, which is 2^32 + 9600,
  // could wrap to 9600 and pass as a good speed.
  if (baud.is_number_integer()) speedCode = busCodeOf(static_cast<int>(std::clamp<int64_t>(baud.get<int64_t>(), -1, 1 << 30)));
  if (!speedCode) rd.fail(0, keys::kBaud, &baud, baudAllowed);
  d.config.comm.busSpeedCode = *speedCode;

  const Json& stop = rd.need(j, keys::kStopBits, 0, "1, 1.5 or 2");
  std::optional<uint16_t> stopCode;
  if (stop.is_number()) stopCode = stopCodeOf(stop.get<double>());
  if (!stopCode) rd.fail(0, keys::kStopBits, &stop, "1, 1.5 or 2");
  d.config.comm.stopBitsCode = *stopCode;

  const Json& parity = rd.need(j, keys::kParity, 0, "\"none\", \"odd\" or \"even\"");
  std::optional<uint16_t> parityCode;
  if (parity.is_string()) parityCode = parityCodeOf(parity.get<std::string>());
  if (!parityCode) rd.fail(0, keys::kParity, &parity, "\"none\", \"odd\" or \"even\"");
  d.config.comm.parityCode = *parityCode;

  const std::string chAllowed = "a list of 16 channels, ch 1..16 once each";
  const Json& chans = rd.need(j, keys::kChannels, 0, chAllowed);
  if (!chans.is_array()) rd.fail(0, keys::kChannels, &chans, chAllowed);
  bool seen[kChannels] = {};
  // Entries beyond kChannels are not looked at, and the count check below refuses such a list. A
  // bad field in an earlier entry is therefore reported ahead of a wrong count.
  for (size_t i = 0; i < chans.size() && i < kChannels; ++i) {
    int ch = 0;
    const ChannelConfig c = readChannel(rd, chans[i], static_cast<int>(i), ch);
    if (seen[ch - 1]) rd.fail(ch, keys::kCh, &chans[i][keys::kCh], "each of 1..16 once; " + std::to_string(ch) + " is there twice");
    seen[ch - 1] = true;
    d.config.channels[static_cast<size_t>(ch - 1)] = c;
  }
  // No repeats and exactly kChannels entries together prove that each channel was filled; neither
  // check would do so alone.
  if (chans.size() != kChannels) {
    const Json count = chans.size();
    rd.fail(0, keys::kChannels, &count, "16 entries (the value shown is the number found)");
  }
  return d;
}

}  // namespace

std::string describe(const FileProblem& p) {
  std::string s = p.file + ": ";
  if (p.channel > 0) s += "channel " + std::to_string(p.channel) + ": ";
  if (p.field.empty()) {
    s += "not a configuration";
  } else {
    s += p.field;
  }
  // An empty value reads as missing when a field is named: "cfg.json: channel 3: k missing;
  // allowed: an integer 0..65535". With no field, the text as a whole is at fault and nothing is
  // added.
  s += p.value.empty() ? (p.field.empty() ? "" : " missing") : " = " + p.value;
  s += "; allowed: " + p.allowed;
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

namespace {

// Where a limit of the JSON text was broken, as a field: "channels[3].offset"
// is channel 3's "offset".
FileProblem problemAt(const std::string& file, const JsonProblem& jp) {
  FileProblem p{file, 0, pathText(jp.path), shownValue(jp), allowedText(jp)};
  if (jp.path.size() > 1 && jp.path[0].key == keys::kChannels && jp.path[1].place > 0) {
    // The cap keeps the cast to int in range for a very long list: place 5000 is reported as
    // channel 999.
    p.channel = static_cast<int>(std::min<size_t>(jp.path[1].place, 999));
    // `channel` already tells the first two path steps, so the field starts at the third. A
    // problem with the entry itself has no third step and is named after the list.
    p.field = jp.path.size() > 2 ? pathText(jp.path, 2) : keys::kChannels;
  }
  return p;
}

}  // namespace

modbus::Result<ConfigFileData> parseConfig(std::string_view text, const std::string& file, FileProblem* problem) {
  JsonProblem jp;
  const std::optional<Json> j = parseUserJson(text, jp);
  if (!j) {
    const FileProblem p = problemAt(file, jp);
    if (problem) *problem = p;
    return makeError(Status::FileError, describe(p));
  }
  try {
    return readData(Reader(file), *j);
  } catch (const Bad& b) {
    if (problem) *problem = b.problem;
    return makeError(Status::FileError, describe(b.problem));
  }
}

// When the file cannot be read, `problem` is left as it was; the returned error is all the caller
// gets.
modbus::Result<ConfigFileData> readConfigFile(const std::string& path, FileProblem* problem) {
  std::string text;
  auto r = readCapped(path, kMaxConfigFileBytes, text);
  if (!r) return r.error();
  return parseConfig(text, path, problem);
}

modbus::Result<void> readCapped(const std::string& path, size_t maxBytes, std::string& text) {
  std::string error;
  if (platform::readCapped(path, maxBytes, text, error) != platform::CappedRead::Read)
    return makeError(Status::FileError, error);
  return modbus::success();
}

// The file shows speed, stop bits and parity as values with no raw code beside them, so a code
// without a value ends in an error before the JSON is begun.
modbus::Result<std::string> formatConfig(const ConfigFileData& data) {
  const ModuleConfig& c = data.config;
  const auto baud = busSpeedOf(c.comm.busSpeedCode);
  if (!baud) return makeError(Status::FileError, "bus-speed code " + std::to_string(c.comm.busSpeedCode) + " has no speed to save");
  const auto stop = stopBitsOf(c.comm.stopBitsCode);
  if (!stop) return makeError(Status::FileError, "stop-bit code " + std::to_string(c.comm.stopBitsCode) + " cannot be saved");
  const auto parity = parityNameOf(c.comm.parityCode);
  if (!parity) return makeError(Status::FileError, "parity code " + std::to_string(c.comm.parityCode) + " cannot be saved");

  OrderedJson j;
  j[keys::kFormat] = keys::kFormatName;
  // The current version is written whatever data.version says, since the layout below is the
  // current one.
  j[keys::kVersion] = keys::kCurrentVersion;
  if (data.model) j[keys::kModel] = *data.model;
  if (data.saved) j[keys::kSaved] = *data.saved;
  j[keys::kStation] = c.comm.station;
  j[keys::kBaud] = *baud;
  // 1 and 2 go out as integers; as a double, 1 would be dumped as 1.0.
  if (*stop == 1.5) j[keys::kStopBits] = 1.5;
  else j[keys::kStopBits] = static_cast<int>(*stop);
  j[keys::kParity] = std::string(*parity);
  OrderedJson chans = OrderedJson::array();
  for (int i = 0; i < kChannels; ++i) {
    const ChannelConfig& ch = c.channels[static_cast<size_t>(i)];
    OrderedJson e;
    e[keys::kCh] = i + 1;
    const auto name = sensorNameOf(ch.typeCode);
    // A code without a name is saved as type_code alone, which readChannel accepts within 0..255.
    if (name) e[keys::kType] = std::string(*name);
    e[keys::kTypeCode] = ch.typeCode;
    e[keys::kEnabled] = ch.enabled;
    // Tenths as a JSON number with one decimal at most: 5 -> 0.5, 10 -> 1.
    if (ch.offsetTenths % 10 == 0) e[keys::kOffset] = ch.offsetTenths / 10;
    else e[keys::kOffset] = ch.offsetTenths / 10.0;
    e[keys::kK] = ch.k;
    e[keys::kB] = ch.b;
    chans.push_back(std::move(e));
  }
  j[keys::kChannels] = std::move(chans);
  return j.dump(2) + "\n";
}

modbus::Result<void> writeConfigFile(const std::string& path, const ConfigFileData& data, bool overwrite) {
  auto text = formatConfig(data);
  // An unshowable setting ends here, before the target is touched. formatConfig does not know the
  // path, hence the prefix.
  if (!text) return makeError(Status::FileError, path + ": " + text.error().message);
  return writeWholeFile(path, *text, overwrite);
}

}  // namespace module
