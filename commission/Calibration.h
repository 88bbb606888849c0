#pragma once
#include <optional>
#include <string>
#include <vector>

#include "texts/Catalogue.h"
#include "modbus/LineClock.h"
#include "modbus/Result.h"
#include "module/ModuleClient.h"

// Offset calibration of channels against a reference at a known temperature.
// Only the offset is written: K and B are factory constants of unknown
// meaning, and writing them may void the module's calibration.
namespace commission {

struct CalibrationOptions {
  std::vector<int> channels;  // 0..15
  int referenceTenths = 0;
  int samples = 10;
  int toleranceTenths = 2;  // largest spread, and largest error of the verified mean
  int intervalMs = 200;     // between readings
  int settleMs = 2000;      // after writing, before the readings that verify
  std::string port;         // the line as the user named it, kept in the record
};

// One channel's calibration, as the record file keeps it.
struct ChannelCalibration {
  std::string time;  // ISO 8601 with offset
  std::string port;  // empty in records made before the port was kept
  int station = 0;
  std::string model;
  uint16_t firmware = 0;
  uint16_t randomId = 0;
  int channel = 0;  // 0..15
  int referenceTenths = 0;
  std::vector<int> before;  // tenths; kFaultTemperature for a fault
  int offsetBefore = 0;
  std::optional<int> offsetAfter;  // set when written
  std::vector<int> after;
  // "ok", or why not: "fault", "spread", "offset out of range", "not verified",
  // "error" (the line failed or the module refused the offset; `message`
  // says how), "not attempted" (an earlier channel's write failed).
  std::string result;
  std::string message;
  // The same in Chinese, for the text a Chinese run prints (not in the record).
  std::string messageZh = {};
  // `message` in `l`.
  const std::string& messageIn(texts::Language l) const {
    return l == texts::Language::Chinese && !messageZh.empty() ? messageZh : message;
  }
  bool ok() const { return result == "ok"; }
};

struct CalibrationRun {
  std::vector<ChannelCalibration> channels;
  std::optional<modbus::Error> error;  // the line failed before every channel was done
  bool allOk() const;
};

// Takes the readings, computes each channel's new offset (current + reference
// - mean, rounded half to even), refuses a fault, a spread above the
// tolerance or an offset outside -12.8..12.7, writes the others, waits and
// verifies the new mean within the tolerance.
CalibrationRun calibrate(module::ModuleClient& client, modbus::LineClock& clock, const CalibrationOptions& o,
                         const std::string& time);

// "1-16", "1,3,5": channels 1..16 as indexes 0..15, ascending ranges, each
// once; nullopt with `error` set when a part is bad.
std::optional<std::vector<int>> parseChannelList(const std::string& text, std::string& error);

// One JSON line per channel, appended (the file is made when missing). A
// file whose last line was cut short gets a line break first, so the new
// lines stay whole; a pipe or a device is refused.
modbus::Result<void> appendRecord(const std::string& path, const std::vector<ChannelCalibration>& entries);

struct RecordFile {
  std::vector<ChannelCalibration> entries;
  // "rec.jsonl: line 7: cut short or no JSON, skipped": what a cut write left.
  std::vector<std::string> skipped;
  std::vector<size_t> skippedLines = {};  // the same lines by number, for words in another language
};
// Every line of a record file, read as every file a user hands in
// (platform::readCapped, the JSON limits of module/JsonReader.h). A line that
// is no JSON (a write cut short) is skipped and named; a line of JSON that is
// no record is a FileError naming the line and field, as is a file with no
// record line at all.
inline constexpr size_t kMaxRecordBytes = 16 * 1024 * 1024;
modbus::Result<RecordFile> readRecord(const std::string& path);
std::string recordLine(const ChannelCalibration& c);

}  // namespace commission
