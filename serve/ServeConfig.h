#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/Framing.h"
#include "modbus/Result.h"
#include "module/PortText.h"

// The service's configuration file ("format": "qv64k-serve", "version": 1),
// read as strictly as every file a user hands in: unknown keys refused,
// every error names its field, paths relative to the file.
namespace serve {

inline constexpr size_t kMaxServeConfigBytes = 256 * 1024;

struct LineConfig {
  std::string name;  // letters, digits, '-' and '_': a part of MQTT topics
  module::PortText port;
  modbus::LineSettings line;
  std::vector<int> stations;  // 1..247, each once, in polling order
  int periodMs = 1000;
  // Its own Modbus TCP listener ("HOST:PORT"); a station it shares with
  // another line is told apart by the listener.
  std::optional<std::string> modbusTcpListen;
  // Its alarm file (qv64k-alarms), absolute.
  std::optional<std::string> alarms;
  bool operator==(const LineConfig&) const = default;
};

enum class PublishMode { OnChange, EveryPoll };

struct TlsConfig {
  std::string caFile;                  // absolute
  std::optional<std::string> certFile, keyFile;  // both or neither
  bool operator==(const TlsConfig&) const = default;
};

struct MqttConfig {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string prefix = "qv64k";
  std::string clientId;  // default: "qv64k-serve-" and the host name
  std::optional<std::string> username;
  std::optional<std::string> passwordFile;  // absolute
  bool discovery = true;
  std::string discoveryPrefix = "homeassistant";
  PublishMode publish = PublishMode::OnChange;
  double deadband = 0.1;  // degrees (of the channel's unit)
  int keepaliveS = 30;
  int protocolVersion = 4;  // 4: MQTT 3.1.1; 5: MQTT 5
  // Messages kept while the broker is away; past it the oldest go.
  size_t queueSize = 20000;
  std::optional<TlsConfig> tls;
  bool operator==(const MqttConfig&) const = default;
};

struct HistoryConfig {
  std::string path;  // absolute
  int keepDays = 90;
  bool operator==(const HistoryConfig&) const = default;
};

struct ServeConfig {
  std::string file;  // where it was read
  std::vector<LineConfig> lines;
  std::optional<std::string> modbusTcpListen;
  std::optional<MqttConfig> mqtt;
  std::optional<HistoryConfig> history;
};

// `file` names the text in messages; relative paths are taken from `dir`.
// Errors: FileError "FILE: FIELD = VALUE; allowed: ...".
modbus::Result<ServeConfig> parseServeConfig(std::string_view text, const std::string& file, const std::string& dir);
modbus::Result<ServeConfig> readServeConfigFile(const std::string& path);

// The password of `path`: its first line (FileError naming the path).
modbus::Result<std::string> readPasswordFile(const std::string& path);

}  // namespace serve
