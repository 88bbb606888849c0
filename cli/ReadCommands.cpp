// info, read temp and read config: one module's identity, readings and
// configuration; read temp --stations reads several on one line.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/JsonValues.h"
#include "cli/TextInput.h"
#include "module/BusPoller.h"
#include "module/ConfigFile.h"
#include "module/ModuleClient.h"

namespace cli::commands {

using modbus::Status;
using nlohmann::json;

// Makes its reads one after another on one session and prints only once the last has succeeded, so
// a failing read ends the command with its error and no half-filled listing reaches the output.
int info(Context& c) {
  // The check gives an exit code to end with, or a negative number to go on; kept ahead of
  // openClient, it turns a bad command line away before a session is opened.
  if (int e = checkOneStation(c); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto id = client.readIdentity();
  if (!id.ok()) return c.fail(id.error());
  auto comm = client.readComm();
  if (!comm.ok()) return c.fail(comm.error());
  auto rid = client.readRandomId();
  if (!rid.ok()) return c.fail(rid.error());
  // Stays empty for a model without this sensor: the register is then not read at all, and the
  // output says so (null in JSON, words in text) rather than showing a number.
  std::optional<module::Temperature> moduleTemp;
  if (id->hasModuleTemperature()) {
    auto t = client.readModuleTemperature();
    if (!t.ok()) return c.fail(t.error());
    moduleTemp = *t;
  }
  // Five groups of four hex digits and four spaces make 24 characters, 25 with the terminator, so
  // 40 leaves room.
  char identity[40];
  std::snprintf(identity, sizeof identity, "%04X %04X %04X %04X %04X", id->raw[0], id->raw[1], id->raw[2], id->raw[3],
                id->raw[4]);
  const std::string firmware = module::firmwareText(id->firmware);
  if (c.args.json) {
    json j = {{"model", id->model},
              {"identity", identity},
              {"firmware", firmware},
              {"channels", id->channels},
              {"station", comm->station},
              {"baud", module::busSpeedText(comm->busSpeedCode)},
              {"stop_bits", module::stopBitsText(comm->stopBitsCode)},
              {"parity", module::parityText(comm->parityCode)},
              {"random_id", *rid}};
    // Numbers where the code is known, as read config --json has them.
    if (auto b = module::busSpeedOf(comm->busSpeedCode)) j["baud"] = *b;
    // Whole counts go out as JSON integers (1, not 1.0). 1.5 is taken out first because the cast
    // to int would cut it to 1; the comparison is exact, as 1.5 has an exact binary form.
    if (auto s = module::stopBitsOf(comm->stopBitsCode)) j["stop_bits"] = *s == 1.5 ? json(1.5) : json(static_cast<int>(*s));
    // The key is present for every model, null where there is no sensor, so a script need not test
    // for it.
    j["module_temperature"] = moduleTemp ? temperatureJson(*moduleTemp) : json(nullptr);
    printJson(c, j);
    return kExitDone;
  }
  std::ostream& out = c.env.out;
  out << c.say("model: %1", id->model) << '\n'
      << c.say("identity: %1", identity) << '\n'
      << c.say("firmware: %1", firmware) << '\n'
      << c.say("channels: %1", id->channels) << '\n'
      << c.say("station: %1", comm->station) << '\n'
      << c.say("baud: %1", module::busSpeedText(comm->busSpeedCode)) << '\n'
      << c.say("stop bits: %1", module::stopBitsText(comm->stopBitsCode)) << '\n'
      << c.say("parity: %1", module::parityText(comm->parityCode)) << '\n'
      << c.say("random id: %1", *rid) << '\n'
      << c.say("module temperature: %1",
               moduleTemp ? moduleTemp->text() + (moduleTemp->fault() ? "" : " °C") : c.say("none on this model"))
      << '\n'
      << std::flush;
  return kExitDone;
}

namespace {

// One channel as read temp shows it: its value in the unit of its type, or
// "off" for a disabled channel (whatever its register holds), "fault".
struct ChannelReading {
  // Counted from 0 for indexing; the text output adds 1, so channel 0 is shown as CH1.
  int channel = 0;  // 0..15
  std::optional<uint16_t> typeCode;  // nullopt: not read (no unit)
  bool enabled = true;
  module::Temperature value;

  std::string_view unit() const { return typeCode ? module::unitOf(*typeCode) : std::string_view(); }
  // The enable is tested before the fault, so a disabled channel whose register holds a fault
  // value reads "off", not "fault". The unit and its space are added only when a unit is known.
  std::string text(const Context& c) const {
    if (!enabled) return c.say("off");
    if (value.fault()) return c.say("fault");
    return value.text() + (unit().empty() ? "" : " " + std::string(unit()));
  }
  json toJson() const { return channelJson(channel, typeCode, enabled, value); }
};

// Channel `ch` of a poller's reading: its enable and type as last read.
ChannelReading channelOf(const module::StationReading& r, int ch) {
  const auto i = static_cast<size_t>(ch);
  // The values are matched to the members by position: reordering the fields of ChannelReading
  // means changing this line and the push_back calls in readChannels.
  ChannelReading out{ch, std::nullopt, r.enabled[i], r.temps[i]};
  // Without types the code stays nullopt, and the value is then shown without a unit.
  if (r.types) out.typeCode = (*r.types)[i];
  return out;
}

// The sensor types and enables with the values: one register each for one
// channel, else three frames of 16.
modbus::Result<std::vector<ChannelReading>> readChannels(module::ModuleClient& client, const std::vector<int>& wanted) {
  std::vector<ChannelReading> out;
  // kAllChannels is a marker that stands alone in the list, so a list of one entry may still mean
  // all channels; both conditions are needed to pick the short path.
  if (wanted.size() == 1 && wanted.front() != module::kAllChannels) {
    const int ch = wanted.front();
    auto type = client.readSensorType(ch);
    if (!type) return type.error();
    auto on = client.readEnabled(ch);
    if (!on) return on.error();
    auto t = client.readTemperature(ch);
    if (!t) return t.error();
    out.push_back({ch, *type, *on, *t});
    return out;
  }
  auto types = client.readSensorTypes();
  if (!types) return types.error();
  auto on = client.readEnables();
  if (!on) return on.error();
  auto t = client.readTemperatures();
  if (!t) return t.error();
  std::vector<int> channels = wanted;
  // A single real channel has already returned above, so a list of one can only hold the marker
  // here. It is replaced by 0..kChannels-1 before the loop uses its entries as array indexes.
  if (channels.size() == 1) {  // all
    channels.clear();
    for (int ch = 0; ch < module::kChannels; ++ch) channels.push_back(ch);
  }
  // The result keeps the order of the request: a wanted list of 4, 1 gives channel 4 first.
  for (int ch : channels) {
    const auto i = static_cast<size_t>(ch);
    out.push_back({ch, (*types)[i], (*on)[i], (*t)[i]});
  }
  return out;
}

}  // namespace

// Hands over to readTempStations when --stations is given. Otherwise the arguments are checked
// before the session opens, and the whole reading is in hand before anything is printed.
int readTemp(Context& c) {
  if (c.args.stations) return readTempStations(c);
  if (int e = checkBus(c); e >= 0) return e;
  int exitCode = kExitUsage;
  std::vector<int> wanted = {module::kAllChannels};
  if (c.args.ch) {
    const auto list = parseChannels(c, false, exitCode);
    if (!list) return exitCode;
    wanted = *list;
  }
  if (int e = needsOneStation(c); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  auto readings = readChannels(*session.client, wanted);
  if (!readings.ok()) return c.fail(readings.error());
  // Chooses the shape of the output: one named channel gives a flat object or a bare value,
  // anything else a list. readChannels returned exactly one entry in the first case, which is what
  // makes front() valid below.
  const bool one = wanted.size() == 1 && wanted.front() != module::kAllChannels;
  if (c.args.json) {
    // "temperature(s)": the values alone, as earlier versions gave them, for
    // the scripts that read them.
    if (one) {
      json j = readings->front().toJson();
      j["station"] = c.bus.station;
      j["temperature"] = j["value"];
      printJson(c, j);
    } else {
      json list = json::array(), values = json::array();
      for (const ChannelReading& r : *readings) {
        list.push_back(r.toJson());
        // Taken from the entry just added, so both arrays hold the same values in the same order.
        values.push_back(list.back()["value"]);
      }
      printJson(c, {{"station", c.bus.station}, {"channels", list}, {"temperatures", values}});
    }
    return kExitDone;
  }
  if (one) {
    c.env.out << readings->front().text(c) << '\n' << std::flush;
    return kExitDone;
  }
  for (const ChannelReading& r : *readings) c.env.out << "CH" << r.channel + 1 << '\t' << r.text(c) << '\n';
  c.env.out << std::flush;
  return kExitDone;
}

// With --json the text comes from formatConfig, whose failure is reported before any output;
// otherwise the same data is laid out as a heading and a tab-separated table.
int readConfig(Context& c) {
  if (int e = checkOneStation(c); e >= 0) return e;
  auto session = openClient(c);
  if (!session.client) return session.exitCode;
  module::ModuleClient& client = *session.client;
  auto data = readFileData(c, client);
  if (!data.ok()) return c.fail(data.error());
  if (c.args.json) {
    auto text = module::formatConfig(*data);
    if (!text.ok()) return c.fail(text.error());
    c.env.out << *text << std::flush;
    return kExitDone;
  }
  std::ostream& out = c.env.out;
  const module::ModuleConfig& cfg = data->config;
  const auto& m = cfg.comm;
  out << c.say("model: %1", data->model.value_or("")) << '\n'
      << c.say("station: %1", m.station) << '\n'
      << c.say("baud: %1", module::busSpeedText(m.busSpeedCode)) << '\n'
      << c.say("stop bits: %1", module::stopBitsText(m.stopBitsCode)) << '\n'
      << c.say("parity: %1", module::parityText(m.parityCode)) << '\n'
      << "ch\ttype\tenabled\toffset\tk\tb\n";  // column names: the same in every language
  // The fields of each row must keep the order of the column names written just above; the channel
  // is shown from 1.
  for (int i = 0; i < module::kChannels; ++i) {
    const auto& ch = cfg.channels[i];
    out << i + 1 << '\t' << module::typeText(ch.typeCode) << '\t' << (ch.enabled ? c.say("on") : c.say("off")) << '\t'
        << module::tenthsText(ch.offsetTenths) << '\t' << ch.k << '\t' << ch.b << '\n';
  }
  out << std::flush;
  return kExitDone;
}

// Polls the stations for one cycle, then reports them in turn. A station that fails does not hide
// the others, but the command's exit code still tells of it.
int readTempStations(Context& c) {
  std::vector<int> stations;
  if (int e = parseStations(c, stations); e >= 0) return e;
  std::optional<int> ch;
  if (c.args.ch) {
    // The user counts from 1 and the arrays from 0: --ch 16 becomes index 15. Exactly one number
    // is taken here.
    const auto n = parseInteger(*c.args.ch, 1, module::kChannels);
    if (!n) return c.usage(c.say("--ch %1: a channel 1..16", *c.args.ch));
    ch = static_cast<int>(*n) - 1;
  }
  auto m = c.open();
  if (!m.ok()) return c.fail(m.error());
  module::BusPoller poller(**m, c.env.clock, stations);
  const auto readings = poller.runCycle([&] { return stopped(c); });
  // Holds the code of the first station that failed. If station 2 gives no answer and station 3
  // fails in another way, the code is station 2's; a later good station does not reset it.
  int result = kExitDone;
  json rows = json::array();
  for (const module::StationReading& r : readings) {
    if (!r.ok()) {
      // A port error is no matter of one station, so it ends the command at once. Text lines
      // already written stay; JSON rows gathered so far are not printed.
      if (r.error.status == Status::PortError) return c.fail(r.error);
      c.env.err << "qv64k-cli: " << aboutStation(c, r.station, r.error) << '\n' << std::flush;
      if (result == kExitDone) result = exitCodeOf(r.error.status);
      // JSON is data: its words are the same in every language.
      if (c.args.json) rows.push_back({{"station", r.station}, {"error", c.describeInData(r.error)}});
      continue;
    }
    // Each channel as one station's read temp gives it: off, fault, the
    // value in its unit.
    std::vector<ChannelReading> channels;
    // With --ch exactly one entry passes, which the front() below relies on; without it all
    // channels do, in order.
    for (int i = 0; i < module::kChannels; ++i)
      if (!ch || *ch == i) channels.push_back(channelOf(r, i));
    if (c.args.json) {
      if (ch) {
        json j = channels.front().toJson();
        j["station"] = r.station;
        j["temperature"] = j["value"];
        rows.push_back(j);
      } else {
        json list = json::array(), values = json::array();
        for (const ChannelReading& x : channels) {
          list.push_back(x.toJson());
          values.push_back(list.back()["value"]);
        }
        rows.push_back({{"station", r.station}, {"channels", list}, {"temperatures", values}});
      }
      continue;
    }
    // One line per station: its number, then the values separated by tabs. A failed station has no
    // line here, only its message on the error stream.
    c.env.out << r.station;
    for (const ChannelReading& x : channels) c.env.out << '\t' << x.text(c);
    c.env.out << '\n' << std::flush;
  }
  // Written once after the loop, so the output is a single JSON array, [] when there are no rows,
  // and it is printed even when some stations failed.
  if (c.args.json) c.env.out << rows.dump(2) << '\n' << std::flush;
  return result;
}

}  // namespace cli::commands
