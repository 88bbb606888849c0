#include "commission/Calibration.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

namespace commission {

using modbus::makeError;
using modbus::Status;
using OrderedJson = nlohmann::ordered_json;

std::optional<std::vector<int>> parseChannelList(const std::string& text, std::string& error) {
  std::vector<int> out;
  std::vector<bool> seen(module::kChannels, false);
  auto number = [](const std::string& s) -> int {
    if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int n = std::stoi(s);
    return n >= 1 && n <= module::kChannels ? n : 0;
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    const size_t dash = part.find('-');
    const int lo = number(part.substr(0, dash));
    const int hi = dash == std::string::npos ? lo : number(part.substr(dash + 1));
    if (lo == 0 || hi < lo) {
      error = (part.empty() ? std::string("an empty part") : "\"" + part + "\"") + ": channels 1..16, e.g. 1-16 or 1,3,5";
      return std::nullopt;
    }
    for (int c = lo; c <= hi; ++c) {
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
  return !error && !channels.empty() &&
         std::all_of(channels.begin(), channels.end(), [](const ChannelCalibration& c) { return c.ok(); });
}

namespace {

struct Stats {
  bool fault = false;
  double mean = 0;
  int spread = 0;
};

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
    if (i > 0 && intervalMs > 0) clock.waitUs(static_cast<int64_t>(intervalMs) * 1000);
    auto t = client.readTemperatures();
    if (!t) return t.error();
    for (size_t c = 0; c < out.size(); ++c) out[c].push_back((*t)[c].tenths);
  }
  return out;
}

std::string tenths(double t) { return module::tenthsText(static_cast<int>(std::nearbyint(t))); }

}  // namespace

CalibrationRun calibrate(module::ModuleClient& client, modbus::LineClock& clock, const CalibrationOptions& o,
                         const std::string& time) {
  CalibrationRun run;
  auto fail = [&](const modbus::Error& e) {
    run.error = e;
    for (ChannelCalibration& c : run.channels)
      if (c.result.empty()) c.result = "error", c.message = modbus::describe(e);
    return run;
  };
  auto id = client.readIdentity();
  if (!id) return fail(id.error());
  auto rid = client.readRandomId();
  if (!rid) return fail(rid.error());
  auto cfg = client.readConfig();
  if (!cfg) return fail(cfg.error());
  for (int ch : o.channels) {
    ChannelCalibration c;
    c.time = time;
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
    c.before = (*before)[static_cast<size_t>(c.channel)];
    if (!cfg->channels[static_cast<size_t>(c.channel)].enabled) {
      c.result = "disabled";
      c.message = "the channel is off";
      continue;
    }
    const Stats s = statsOf(c.before);
    if (s.fault) {
      c.result = "fault";
      c.message = "a reading is a sensor fault";
      continue;
    }
    if (s.spread > o.toleranceTenths) {
      c.result = "spread";
      c.message = "readings spread " + module::tenthsText(s.spread) + ", more than " +
                  module::tenthsText(o.toleranceTenths);
      continue;
    }
    const double wanted = c.offsetBefore + (c.referenceTenths - s.mean);
    const int offset = static_cast<int>(std::nearbyint(wanted));
    if (offset < module::kModuleOffsetMin || offset > module::kModuleOffsetMax) {
      c.result = "offset out of range";
      c.message = "the offset would be " + tenths(wanted) + ", the module takes -12.8..12.7";
      continue;
    }
    auto w = client.setOffsetTenths(c.channel, offset);
    if (!w) return fail(w.error());
    c.offsetAfter = offset;
    anyWritten = true;
  }
  if (!anyWritten) return run;

  // The module measures anew before the offset shows in its readings.
  if (o.settleMs > 0) clock.waitUs(static_cast<int64_t>(o.settleMs) * 1000);
  auto back = client.readConfig();
  if (!back) return fail(back.error());
  auto after = sample(client, clock, o.samples, o.intervalMs);
  if (!after) return fail(after.error());
  for (ChannelCalibration& c : run.channels) {
    if (!c.offsetAfter) continue;
    c.after = (*after)[static_cast<size_t>(c.channel)];
    const int held = back->channels[static_cast<size_t>(c.channel)].offsetTenths;
    const Stats s = statsOf(c.after);
    if (held != *c.offsetAfter) {
      c.result = "not verified";
      c.message = "the module holds offset " + module::tenthsText(held) + ", written " + module::tenthsText(*c.offsetAfter);
    } else if (s.fault || std::abs(s.mean - c.referenceTenths) > o.toleranceTenths + 1e-9) {
      c.result = "not verified";
      c.message = s.fault ? "a reading after is a sensor fault"
                          : "mean after " + tenths(s.mean) + ", reference " + module::tenthsText(c.referenceTenths);
    } else {
      c.result = "ok";
      c.message = "mean after " + tenths(s.mean);
    }
  }
  return run;
}

namespace {

OrderedJson values(const std::vector<int>& v) {
  OrderedJson a = OrderedJson::array();
  for (int x : v) a.push_back(x == module::kFaultTemperature ? OrderedJson(nullptr) : OrderedJson(x / 10.0));
  return a;
}

}  // namespace

std::string recordLine(const ChannelCalibration& c) {
  OrderedJson j;
  j["time"] = c.time;
  j["station"] = c.station;
  j["identity"] = {{"model", c.model}, {"firmware", c.firmware}, {"random_id", c.randomId}};
  j["channel"] = c.channel + 1;
  j["reference"] = c.referenceTenths / 10.0;
  j["readings_before"] = values(c.before);
  j["offset_before"] = c.offsetBefore / 10.0;
  j["offset_after"] = c.offsetAfter ? OrderedJson(*c.offsetAfter / 10.0) : OrderedJson(nullptr);
  j["readings_after"] = values(c.after);
  j["result"] = c.result;
  if (!c.message.empty()) j["message"] = c.message;
  return j.dump();
}

modbus::Result<void> appendRecord(const std::string& path, const std::vector<ChannelCalibration>& entries) {
  std::string text;
  for (const ChannelCalibration& c : entries) text += recordLine(c) + "\n";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return makeError(Status::FileError, path + ": cannot be written");
  out << text;
  out.flush();
  if (!out) return makeError(Status::FileError, path + ": write failed");
  return modbus::success();
}

modbus::Result<std::vector<ChannelCalibration>> readRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return makeError(Status::FileError, path + ": cannot be read");
  std::vector<ChannelCalibration> out;
  int lineNo = 0;
  auto tenthsOf = [](const OrderedJson& v) {
    return v.is_null() ? static_cast<int>(module::kFaultTemperature) : static_cast<int>(std::nearbyint(v.get<double>() * 10));
  };
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    if (line.empty() || line == "\r") continue;
    try {
      const OrderedJson j = OrderedJson::parse(line);
      ChannelCalibration c;
      c.time = j.at("time").get<std::string>();
      c.station = j.at("station").get<int>();
      c.model = j.at("identity").at("model").get<std::string>();
      c.firmware = j.at("identity").at("firmware").get<uint16_t>();
      c.randomId = j.at("identity").at("random_id").get<uint16_t>();
      c.channel = j.at("channel").get<int>() - 1;
      if (c.channel < 0 || c.channel >= module::kChannels) throw std::out_of_range("channel");
      c.referenceTenths = tenthsOf(j.at("reference"));
      for (const OrderedJson& v : j.at("readings_before")) c.before.push_back(tenthsOf(v));
      c.offsetBefore = tenthsOf(j.at("offset_before"));
      if (!j.at("offset_after").is_null()) c.offsetAfter = tenthsOf(j.at("offset_after"));
      for (const OrderedJson& v : j.at("readings_after")) c.after.push_back(tenthsOf(v));
      c.result = j.at("result").get<std::string>();
      if (j.contains("message")) c.message = j.at("message").get<std::string>();
      out.push_back(std::move(c));
    } catch (const std::exception& e) {
      return makeError(Status::FileError, path + ": line " + std::to_string(lineNo) + ": not a calibration record");
    }
  }
  return out;
}

}  // namespace commission
