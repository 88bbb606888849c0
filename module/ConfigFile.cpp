#include "module/ConfigFile.h"

#include <nlohmann/json.hpp>

namespace module {

using modbus::makeError;
using modbus::Status;

// Work in progress: reader and writer are being filled in.
std::string describe(const FileProblem& p) { return p.file + ": " + p.field; }
modbus::Result<ConfigFileData> parseConfig(std::string_view, const std::string& file, FileProblem*) {
  return makeError(Status::FileError, file + ": not implemented yet");
}
modbus::Result<ConfigFileData> readConfigFile(const std::string& path, FileProblem*) {
  return makeError(Status::FileError, path + ": not implemented yet");
}
modbus::Result<std::string> formatConfig(const ConfigFileData&) { return makeError(Status::FileError, "not implemented yet"); }
modbus::Result<void> writeConfigFile(const std::string& path, const ConfigFileData&, bool) {
  return makeError(Status::FileError, path + ": not implemented yet");
}
std::string localTimeIso8601() { return {}; }

}  // namespace module
