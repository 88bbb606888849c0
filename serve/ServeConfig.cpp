/*
 * Turns the text of the service's JSON configuration into a ServeConfig, or into one error that
 * names the field at fault. readServeConfigFile loads the text and works out the directory for
 * relative paths; parseServeConfig parses it and hands the document to readConfig, which builds
 * the sections through readLine and readMqtt. The first bad field ends the reading: rd.fail leaves
 * by a FieldRefused exception, caught in parseServeConfig, so the code after a check relies on it
 * having passed. Once the lines are read, a last pass compares them with one another for names,
 * ports and stations.
 */
#include "serve/ServeConfig.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

#include "modbus/RtuMaster.h"
#include "module/ConfigFile.h"
#include "module/JsonFields.h"
#include "module/JsonReader.h"
#include "module/StationList.h"
#include "serve/ModbusTcpServer.h"

namespace serve {

using modbus::makeError;
using modbus::Status;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The shared checks (a null value counts as none), and paths relative to the
// config file.
class Reader : public module::JsonFields {
 public:
  explicit Reader(std::string dir) : JsonFields(Null::IsMissing), dir_(std::move(dir)) {}

  // Relative to the config file.
  std::string path(const Json& v, const std::string& field) const {
    // The path is tidied as text alone, so the file need not exist and links are not followed:
    // with dir_ /etc/qv, "../tls/ca.pem" becomes /etc/tls/ca.pem.
    const fs::path p(text(v, field));
    return (p.is_absolute() ? p : fs::path(dir_) / p).lexically_normal().string();
  }
 private:
  std::string dir_;
};

// A part of an MQTT topic: nothing that MQTT reads as a level or wildcard.
bool topicWord(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  // The cast matters: isalnum is undefined for negative values, and a plain char may be negative
  // for a byte above 127.
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

std::string listen(const Reader& rd, const Json& v, const std::string& field) {
  const std::string s = rd.text(v, field);
  std::string error;
  if (!parseListenAddress(s, error)) rd.fail(field, &v, "HOST:PORT, as 127.0.0.1:1502 or [::1]:1502 (" + error + ")");
  return s;
}

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "host";
  std::string s;
  // Each character is judged alone, so the 64-character limit plays no part and only unfit ones
  // change: plc.local becomes plc-local.
  for (char c : std::string(buf)) s += topicWord(std::string(1, c)) ? c : '-';
  return s;
}

LineConfig readLine(const Reader& rd, const Json& l, const std::string& at) {
  rd.object(l, at);
  rd.onlyKeys(l, at + ".", {"name", "port", "baud", "parity", "stop_bits", "stations", "period_ms", "modbus_tcp_listen",
                      "alarms"});
  LineConfig out;
  const Json& name = rd.need(l, at + ".", "name", "letters, digits, - and _ (a part of MQTT topics)");
  out.name = rd.text(name, at + ".name");
  // A line named bridge would get PREFIX/bridge/availability as its availability topic, the very
  // one the publisher uses for the bridge itself.
  if (!topicWord(out.name) || out.name == "bridge")
    rd.fail(at + ".name", &name, "letters, digits, - and _, at most 64, not \"bridge\" (a part of MQTT topics)");
  const Json& port = rd.need(l, at + ".", "port", "COMn, a device path, tcp://HOST:PORT or mbtcp://HOST:PORT");
  std::string error;
  auto p = module::parsePortText(rd.text(port, at + ".port"), at + ".port", error);
  if (!p) rd.fail(at + ".port", &port, "COMn, a device path, tcp://HOST:PORT or mbtcp://HOST:PORT (" + error + ")");
  out.port = *p;
  if (const Json* b = rd.given(l, "baud")) {
    out.line.baud = static_cast<int>(rd.integer(*b, at + ".baud", 1, 10'000'000));
    if (modbus::speedCodeOf(out.line.baud) < 0)
      rd.fail(at + ".baud", b, "a speed of the port (1200 2400 4800 9600 19200 38400 57600 115200)");
  }
  if (const Json* v = rd.given(l, "parity")) {
    // A value that is not a string becomes empty text, which matches no choice, so it is refused
    // with the same message instead of raising a JSON type error.
    const std::string t = v->is_string() ? v->get<std::string>() : "";
    if (t == "none") out.line.parity = modbus::Parity::None;
    else if (t == "odd") out.line.parity = modbus::Parity::Odd;
    else if (t == "even") out.line.parity = modbus::Parity::Even;
    else rd.fail(at + ".parity", v, "\"none\", \"odd\" or \"even\"");
  }
  if (const Json* v = rd.given(l, "stop_bits")) out.line.stopBits = static_cast<int>(rd.integer(*v, at + ".stop_bits", 1, 2));
  const Json& st = rd.need(l, at + ".", "stations", "a list like \"1-16\" or \"1,5,9\"");
  auto list = module::parseStationList(rd.text(st, at + ".stations"), error);
  if (!list) rd.fail(at + ".stations", &st, "a list of stations 1..247 like \"1-16\" or \"1,5,9\", each once");
  out.stations = *list;
  if (const Json* v = rd.given(l, "period_ms")) out.periodMs = static_cast<int>(rd.integer(*v, at + ".period_ms", 100, 3'600'000));
  if (const Json* v = rd.given(l, "modbus_tcp_listen")) out.modbusTcpListen = listen(rd, *v, at + ".modbus_tcp_listen");
  if (const Json* v = rd.given(l, "alarms")) out.alarms = rd.path(*v, at + ".alarms");
  return out;
}

// Starts from the defaults of MqttConfig and overwrites what the section gives. Nothing is
// connected here, and the password and certificate files are not opened.
MqttConfig readMqtt(const Reader& rd, const Json& m) {
  rd.object(m, "mqtt");
  rd.onlyKeys(m, "mqtt.", {"host", "port", "prefix", "client_id", "username", "password_file", "discovery",
                           "discovery_prefix", "publish", "deadband", "keepalive_s", "protocol", "queue_size", "tls"});
  MqttConfig out;
  out.clientId = "qv64k-serve-" + hostName();
  if (const Json* v = rd.given(m, "host")) out.host = rd.text(*v, "mqtt.host");
  if (const Json* v = rd.given(m, "port")) out.port = static_cast<int>(rd.integer(*v, "mqtt.port", 1, 65535));
  if (const Json* v = rd.given(m, "prefix")) {
    out.prefix = rd.text(*v, "mqtt.prefix");
    // A slash at either end or two in a row would make an empty topic level; + and # are
    // wildcards, which MQTT forbids in a topic that is published to.
    bool ok = out.prefix.front() != '/' && out.prefix.back() != '/' && out.prefix.find("//") == std::string::npos &&
              out.prefix.find_first_of("+#") == std::string::npos && out.prefix.size() <= 128;
    if (!ok) rd.fail("mqtt.prefix", v, "topic levels without + or #, not starting or ending with /");
  }
  if (const Json* v = rd.given(m, "client_id")) out.clientId = rd.text(*v, "mqtt.client_id");
  if (const Json* v = rd.given(m, "username")) out.username = rd.text(*v, "mqtt.username");
  if (const Json* v = rd.given(m, "password_file")) out.passwordFile = rd.path(*v, "mqtt.password_file");
  // Reported against the user name that is absent, not the password file that is there. MQTT 3.1.1
  // does not allow a password without a user name.
  if (out.passwordFile && !out.username) rd.fail("mqtt.username", nullptr, "a user name beside password_file");
  if (const Json* v = rd.given(m, "discovery")) out.discovery = rd.boolean(*v, "mqtt.discovery");
  if (const Json* v = rd.given(m, "discovery_prefix")) {
    out.discoveryPrefix = rd.text(*v, "mqtt.discovery_prefix");
    if (!topicWord(out.discoveryPrefix)) rd.fail("mqtt.discovery_prefix", v, "letters, digits, - and _");
  }
  if (const Json* v = rd.given(m, "publish")) {
    const std::string t = v->is_string() ? v->get<std::string>() : "";
    if (t == "on_change") out.publish = PublishMode::OnChange;
    else if (t == "every_poll") out.publish = PublishMode::EveryPoll;
    else rd.fail("mqtt.publish", v, "\"on_change\" or \"every_poll\"");
  }
  if (const Json* v = rd.given(m, "deadband")) {
    // The type is tested first because get<double> throws its own exception on a value that is not
    // a number, and parseServeConfig catches only FieldRefused.
    if (!v->is_number() || !std::isfinite(v->get<double>()) || v->get<double>() < 0 || v->get<double>() > 1000)
      rd.fail("mqtt.deadband", v, "a number 0..1000 (degrees)");
    out.deadband = v->get<double>();
  }
  if (const Json* v = rd.given(m, "keepalive_s")) out.keepaliveS = static_cast<int>(rd.integer(*v, "mqtt.keepalive_s", 5, 3600));
  if (const Json* v = rd.given(m, "protocol")) {
    // The version has to be a string: "5" is taken, the number 5 is refused.
    const std::string t = v->is_string() ? v->get<std::string>() : "";
    if (t == "3.1.1") out.protocolVersion = 4;
    else if (t == "5") out.protocolVersion = 5;
    else rd.fail("mqtt.protocol", v, "\"3.1.1\" or \"5\"");
  }
  if (const Json* v = rd.given(m, "queue_size"))
    out.queueSize = static_cast<size_t>(rd.integer(*v, "mqtt.queue_size", 1000, 1'000'000));
  if (const Json* t = rd.given(m, "tls")) {
    rd.object(*t, "mqtt.tls");
    rd.onlyKeys(*t, "mqtt.tls.", {"ca_file", "cert_file", "key_file"});
    TlsConfig tls;
    tls.caFile = rd.path(rd.need(*t, "mqtt.tls.", "ca_file", "the CA certificate file (PEM)"), "mqtt.tls.ca_file");
    if (const Json* v = rd.given(*t, "cert_file")) tls.certFile = rd.path(*v, "mqtt.tls.cert_file");
    if (const Json* v = rd.given(*t, "key_file")) tls.keyFile = rd.path(*v, "mqtt.tls.key_file");
    // A client certificate is of use only with its key. The message names the absent one: with
    // cert_file alone it points at key_file.
    if (tls.certFile.has_value() != tls.keyFile.has_value())
      rd.fail(tls.certFile ? "mqtt.tls.key_file" : "mqtt.tls.cert_file", nullptr, "cert_file and key_file together");
    out.tls = tls;
  }
  return out;
}

// Format and version are settled before the keys are checked, so a file of another kind is refused
// for its format and not for some unknown key.
ServeConfig readConfig(const Reader& rd, const Json& j, const std::string& file) {
  if (!j.is_object()) rd.fail("", &j, "a JSON object with \"format\": \"qv64k-serve\"");
  const Json* f = rd.find(j, "format");
  if (!f || *f != "qv64k-serve") rd.fail("format", f, "\"qv64k-serve\"");
  const Json* v = rd.find(j, "version");
  if (!v || !v->is_number_integer() || v->get<int64_t>() != 1) rd.fail("version", v, "1");
  rd.onlyKeys(j, "", {"format", "version", "lines", "modbus_tcp", "mqtt", "history"});
  ServeConfig out;
  out.file = file;
  const Json& lines = rd.need(j, "", "lines", "a list of lines, at least one");
  if (!lines.is_array() || lines.empty()) rd.fail("lines", &lines, "a list of lines, at least one");
  for (size_t i = 0; i < lines.size(); ++i) out.lines.push_back(readLine(rd, lines[i], "lines." + std::to_string(i + 1)));
  if (const Json* m = rd.given(j, "modbus_tcp")) {
    rd.object(*m, "modbus_tcp");
    rd.onlyKeys(*m, "modbus_tcp.", {"listen"});
    out.modbusTcpListen = listen(rd, rd.need(*m, "modbus_tcp.", "listen", "HOST:PORT"), "modbus_tcp.listen");
  }
  if (const Json* m = rd.given(j, "mqtt")) out.mqtt = readMqtt(rd, *m);
  if (const Json* h = rd.given(j, "history")) {
    rd.object(*h, "history");
    rd.onlyKeys(*h, "history.", {"path", "keep_days"});
    HistoryConfig hc;
    hc.path = rd.path(rd.need(*h, "history.", "path", "the SQLite file's path"), "history.path");
    if (const Json* k = rd.given(*h, "keep_days")) hc.keepDays = static_cast<int>(rd.integer(*k, "history.keep_days", 1, 36500));
    out.history = hc;
  }

  // Names are topics and keys of a reload; a port is owned by one line.
  std::set<std::string> names, ports;
  std::map<int, size_t> stationLine;  // station -> line index, on the shared listener
  // Runs after the loop above because it needs every line and the shared listener. Indexing the
  // const JSON by name, port and stations is sound only because readLine has required these keys;
  // a missing key would be undefined behaviour here.
  for (size_t i = 0; i < out.lines.size(); ++i) {
    const LineConfig& l = out.lines[i];
    const std::string at = "lines." + std::to_string(i + 1);
    const Json* name = &lines[i]["name"];
    if (!names.insert(l.name).second) rd.fail(at + ".name", name, "a name no other line has");
    if (!ports.insert(l.port.text).second) rd.fail(at + ".port", &lines[i]["port"], "a port no other line has");
    // Unit id = station address on the shared listener; without one, the
    // same addresses on several lines are no conflict.
    if (l.modbusTcpListen || !out.modbusTcpListen) continue;
    for (int s : l.stations) {
      // emplace keeps an entry that is already there, so it->second is the earlier line. If line a
      // has 1-16 and line b has 16-20, station 16 fails on b and the message says it is on a.
      auto [it, fresh] = stationLine.emplace(s, i);
      if (!fresh)
        rd.fail(at + ".stations", &lines[i]["stations"],
                "stations that no other line on modbus_tcp.listen has (station " + std::to_string(s) + " is on " +
                    out.lines[it->second].name + "), or a \"modbus_tcp_listen\" of the line's own");
    }
  }
  return out;
}

}  // namespace

// Text that does not parse never reaches readConfig; its problem is worded here from what the
// parser recorded. Both kinds of failure come back as FileError.
modbus::Result<ServeConfig> parseServeConfig(std::string_view text, const std::string& file, const std::string& dir) {
  module::JsonProblem jp;
  const std::optional<Json> j = module::parseUserJson(text, jp);
  if (!j) {
    std::string s = file + ": " + (jp.path.empty() ? std::string("not JSON") : module::pathText(jp.path));
    const std::string shown = module::shownValue(jp);
    if (!shown.empty()) s += " = " + shown;
    return makeError(Status::FileError, s + "; allowed: " + module::allowedText(jp));
  }
  Reader rd(dir);
  try {
    return readConfig(rd, *j, file);
  } catch (const module::FieldRefused& r) {
    return makeError(Status::FileError, module::fieldMessage(file + ": ", r, "not a qv64k-serve config"));
  }
}

modbus::Result<ServeConfig> readServeConfigFile(const std::string& path) {
  std::string text;
  if (auto r = module::readCapped(path, kMaxServeConfigBytes, text); !r) return r.error();
  // Made absolute at once, so that paths inside the file do not depend on a later change of
  // working directory. Should that fail, the path as given serves; messages show it as given in
  // either case.
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  return parseServeConfig(text, path, (ec ? fs::path(path) : abs).parent_path().string());
}

modbus::Result<std::string> readPasswordFile(const std::string& path) {
  std::string text;
  if (auto r = module::readCapped(path, 4096, text); !r) return r.error();
  // Cutting at the first CR or LF handles both line endings: "abc\r\n" gives abc. Spaces stay part
  // of the password, and an empty first line gives an empty one. The 4096-byte cap above is on the
  // whole file, not on this line.
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace serve
