#include "cli/Rescue.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/SerialLayerFactory.h"
#include "cli/TextInput.h"
#include "module/ModuleMap.h"
#include "module/PortSearch.h"
#include "module/StationSweep.h"
#include "platform/NetAddress.h"

namespace cli::rescue {

using modbus::Status;
using nlohmann::json;

namespace {

const char* parityName(modbus::Parity p) {
  return p == modbus::Parity::None ? "none" : p == modbus::Parity::Odd ? "odd" : "even";
}

std::string settingText(const Context& c, const modbus::LineSettings& l) {
  return l.stopBits == 2 ? c.say("%1 bit/s, parity %2, %3 stop bits", l.baud, parityName(l.parity), l.stopBits)
                         : c.say("%1 bit/s, parity %2, %3 stop bit", l.baud, parityName(l.parity), l.stopBits);
}

// The model named by an identity reply, empty when it is not one.
std::string modelOf(const modbus::Result<std::vector<uint16_t>>& r) {
  if (!r.ok() || r->size() != module::kIdentityCount) return {};
  return module::decodeIdentity(std::span<const uint16_t, module::kIdentityCount>(r->data(), module::kIdentityCount))
      .model;
}

}  // namespace

std::vector<modbus::LineSettings> sweepSettings() {
  // The factory speed and its neighbours first: a forgotten setting is more
  // often one of them than 300 bit/s.
  static constexpr int kOrder[] = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200, 56000, 600, 300};
  std::vector<modbus::LineSettings> out;
  for (int baud : kOrder) {
    if (std::find(module::kSearchSpeeds.begin(), module::kSearchSpeeds.end(), baud) == module::kSearchSpeeds.end())
      continue;
    if (modbus::speedCodeOf(baud) < 0) continue;  // this port cannot run it
    for (modbus::Parity p : {modbus::Parity::None, modbus::Parity::Odd, modbus::Parity::Even})
      for (int stop : {1, 2}) out.push_back({baud, p, stop});
  }
  return out;
}

int probeWaitMs(const modbus::LineSettings& line) {
  // Both frames' line time and a turn-around, as a scan waits, but never
  // less than the search's own wait for its probe.
  const int64_t us = modbus::lineTimeUs(line, 8) + modbus::lineTimeUs(line, 15) + 40'000;
  return std::max(static_cast<int>((us + 999) / 1000), module::probeAnswerWaitMs(8, line.baud));
}

int64_t worstCaseMs(const std::vector<modbus::LineSettings>& settings) {
  int64_t ms = 0;
  // Each probe: the line silent first, the request's line time, the wait.
  for (const auto& s : settings)
    ms += 2 * (int64_t{probeWaitMs(s)} + (modbus::frameGapUs(s) + modbus::lineTimeUs(s, 8) + 999) / 1000);
  return ms;
}

std::string durationText(int64_t ms) {
  char buf[48];
  if (ms < 60'000) std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  else std::snprintf(buf, sizeof buf, "%lld min %lld s", static_cast<long long>(ms / 60'000),  // units: the same in every language
                     static_cast<long long>((ms % 60'000 + 500) / 1000));
  return buf;
}

int findThorough(Context& c) {
  if (!c.args.port)
    return c.usage(c.say("find --thorough needs --port: a sweep of every line setting takes a while on each port"));
  if (platform::looksLikeNetAddress(*c.args.port))
    return c.usage(c.say("find --thorough: the line settings of %1 are the server's own; sweep its serial port where it is",
                         *c.args.port));
  if (c.args.baud || c.args.parity || c.args.stopBits)
    return c.usage(
        c.say("find --thorough tries every speed, parity and stop bits: leave out --baud, --parity, --stop-bits"));
  if (auto r = c.parseBus(); !r.ok()) return c.usage(r.error().message);
  int from = 1, to = module::kStationMax;
  if (int e = c.stationRange(from, to); e >= 0) return e;

  const auto settings = sweepSettings();
  c.bus.line = settings.front();
  auto m = c.open();
  if (!m.ok()) return c.fail(m.error());
  modbus::RtuMaster& master = **m;
  c.env.err << c.say("find --thorough: %1, %2 line settings (speed x parity x stop bits), station 0 and station 1 at "
                     "each: at most %3, then a scan of stations %4..%5 where a module answers; nothing is written",
                     c.bus.portText, settings.size(), durationText(worstCaseMs(settings)), from, to)
            << '\n'
            << std::flush;

  std::optional<modbus::LineSettings> hit;
  for (size_t i = 0; i < settings.size() && !hit; ++i) {
    if (c.env.interrupted && c.env.interrupted->load()) break;
    const modbus::LineSettings& line = settings[i];
    c.progress(c.say("find --thorough: %1 of %2, %3", i + 1, settings.size(), settingText(c, line)));
    if (auto r = master.setLine(line); !r.ok()) return c.fail(r.error());
    modbus::MasterOptions options = c.bus.options;
    if (!c.bus.timeoutGiven) options.timeoutMs = probeWaitMs(line);
    options.retries = 0;
    // Waiting out a late reply before each probe would cost a frame's line
    // time at every setting; a second probe confirms an answer instead.
    options.drainAfterTimeOut = false;
    master.setOptions(options);
    for (uint8_t station : {uint8_t{0}, uint8_t{1}}) {
      auto answered = [&] {
        auto r = master.readRegisters(station, module::kIdentityFirst, module::kIdentityCount);
        // Any answer of the module, an exception too, says the setting is
        // right; a garbled one may come from a wrong parity and is not enough.
        return r.status() == Status::PortError ? std::optional<modbus::Error>(r.error())
               : (r.ok() || r.status() == Status::Exception) ? std::optional<modbus::Error>(modbus::Error{})
                                                              : std::nullopt;
      };
      auto first = answered();
      if (first && first->status == Status::PortError) return c.fail(*first);
      if (!first) continue;
      // A late answer to the probe before, at another setting, is not one.
      auto again = answered();
      if (again && again->status == Status::PortError) return c.fail(*again);
      if (again) {
        hit = line;
        break;
      }
    }
  }
  c.endProgress();
  if (!hit) {
    const bool stopped = c.env.interrupted && c.env.interrupted->load();
    return c.fail(modbus::makeError(
        Status::NoAnswer, stopped ? c.say("interrupted: no module answered on %1 at any of %2 line settings",
                                          c.bus.portText, settings.size())
                                  : c.say("no module answered on %1 at any of %2 line settings", c.bus.portText,
                                          settings.size())));
  }

  // The stations at that setting.
  // As scan does: the time-out learned from the stations that answer,
  // silence not tried again, a garbled answer is.
  modbus::MasterOptions options = c.bus.options;
  options.learnTimeOut = !c.bus.timeoutGiven;
  options.retryNoAnswer = false;
  master.setOptions(options);
  json stations = json::array();
  std::vector<std::pair<int, std::string>> found;
  module::StationSweep sweep(master, c.env.clock, options.learnTimeOut);
  for (int at = from; at <= to; ++at) {
    if (c.env.interrupted && c.env.interrupted->load()) break;
    c.progress(c.say("find --thorough: %1, station %2 of %3..%4", settingText(c, *hit), at, from, to));
    for (const module::StationSweep::Answer& a : sweep.ask(at, at == to)) {
      const auto& r = a.registers;
      if (r.status() == Status::PortError) return c.fail(r.error());
      std::string model = modelOf(r);
      if (!r.ok() && r.status() != Status::Exception) continue;
      if (r.status() == Status::Exception) model = "? (exception " + std::to_string(r.error().exceptionCode) + ")";
      found.emplace_back(a.station, model);
      stations.push_back({{"station", a.station}, {"model", model}});
    }
  }
  c.endProgress();
  const std::string device = c.bus.isPath ? c.bus.portText : deviceOf(c.env.portSettings, c.env.devDir, c.bus.portNumber);
  if (c.args.json) {
    c.env.out << json{{"port", c.bus.portText},
                      {"device", device},
                      {"baud", hit->baud},
                      {"parity", parityName(hit->parity)},
                      {"stop_bits", hit->stopBits},
                      {"stations", stations}}
                     .dump(2)
              << '\n'
              << std::flush;
  } else {
    c.env.out << c.say("port: %1", c.bus.portText) << '\n'
              << c.say("device: %1", device) << '\n'
              << c.say("baud: %1", hit->baud) << '\n'
              << c.say("parity: %1", parityName(hit->parity)) << '\n'
              << c.say("stop bits: %1", hit->stopBits) << '\n';
    for (const auto& [st, model] : found) c.env.out << c.say("station %1: %2", st, model) << '\n';
    c.env.out << std::flush;
  }
  if (found.empty()) {
    c.env.err << "qv64k-cli: "
              << c.say("a module answered the probe at %1, but no station %2..%3 did", settingText(c, *hit), from, to)
              << '\n'
              << std::flush;
    return kExitNoAnswer;
  }
  return kExitDone;
}

}  // namespace cli::rescue
