#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "modbus/Result.h"
#include "module/WholeFile.h"
#include "module/ModuleConfig.h"
#include "platform/CappedRead.h"

// The configuration file: JSON, UTF-8, keys in module/ConfigKeys.h.
// {"format": "qv64k-config", "version": 1, "model": "QV64K",
//  "saved": "2026-12-31T09:15:02+08:00", "station": 1, "baud": 9600,
//  "stop_bits": 1, "parity": "none",
//  "channels": [{"ch": 1, "type": "K", "type_code": 16, "enabled": true,
//                "offset": -0.5, "k": 1000, "b": 0}, ... 16 entries]}
namespace module {

struct ConfigFileData {
  int version = 1;
  std::optional<std::string> model;  // as the module named itself
  std::optional<std::string> saved;  // ISO 8601 with offset (module::isoTime)
  ModuleConfig config;
};

// The first bad field of a file, by name.
struct FileProblem {
  std::string file;
  int channel = 0;     // 1..16; 0 for a field of the module or the file
  std::string field;   // key, e.g. "offset"; empty when the text is no JSON
  std::string value;   // the value as written in the file (JSON text), empty if missing
  std::string allowed; // what is allowed
};
// "cfg.json: channel 3: offset = "abc": a number -3276.8..3276.7 with one decimal"
std::string describe(const FileProblem& p);

// Checks every field; the first bad one is a FileError whose message is
// describe(problem), also handed out through `problem`. A sensor name must
// be one of the table's (and match type_code when both are there); a
// type_code without a name is kept (the module check refuses a code the
// table lacks before anything is written). The JSON limits of
// module/JsonReader.h hold (a key twice, nesting deeper than 16).
// `file` names the text in messages.
modbus::Result<ConfigFileData> parseConfig(std::string_view text, const std::string& file,
                                           FileProblem* problem = nullptr);
// Reads and parses a file through platform::readCapped (FileError when it
// cannot be read, is a folder, is larger than kMaxConfigFileBytes, or is a
// pipe that does not end in time).
modbus::Result<ConfigFileData> readConfigFile(const std::string& path, FileProblem* problem = nullptr);
inline constexpr size_t kMaxConfigFileBytes = platform::kMaxUserFileBytes;
// platform::readCapped as a Result: FileError with its message.
modbus::Result<void> readCapped(const std::string& path, size_t maxBytes, std::string& text);

// The JSON text, 2-space indented, UTF-8, ending in a line break. Errors:
// FileError when a module setting has a code the file cannot show (a bus
// speed code without speed).
modbus::Result<std::string> formatConfig(const ConfigFileData& data);
// Written whole (module/WholeFile.h): a temporary file synced and renamed
// over `path`; without `overwrite` an existing file is refused.
modbus::Result<void> writeConfigFile(const std::string& path, const ConfigFileData& data, bool overwrite);

}  // namespace module
