#include "commission/Report.h"

#include "module/ConfigFile.h"
#include "module/JsonReader.h"
#include "module/WholeFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

namespace commission {

using modbus::makeError;
using modbus::Status;
using OrderedJson = nlohmann::ordered_json;

const char* unitOf(uint16_t typeCode) {
  if (typeCode == SensorTypes::RES) return "Ω";
  if (typeCode == SensorTypes::MV100) return "mV";
  return "°C";
}

const char* stateName(ModuleResult::State s) {
  switch (s) {
    case ModuleResult::State::Passed: return "passed";
    case ModuleResult::State::Failed: return "failed";
    case ModuleResult::State::NotReached: return "not reached";
  }
  return "?";
}

std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

std::string resultZh(const ModuleResult& m, bool dryRun) {
  if (dryRun && m.state == ModuleResult::State::Passed) return "预演（未写入）";
  switch (m.state) {
    case ModuleResult::State::Passed: return "通过";
    case ModuleResult::State::Failed: return "未通过";
    case ModuleResult::State::NotReached: return "未进行";
  }
  return "?";
}

std::string summaryNoteZh(const ModuleResult& m) {
  std::string note;
  if (m.failedStep) note = std::string(stepNameZh(*m.failedStep)) + "：";
  if (m.error) note += modbus::describe(*m.error);
  else
    for (const CheckResult& c : m.checks)
      if (!c.pass) note += std::string(checkNameZh(c.name)) + "（" + c.detail + "） ";
  return note;
}

std::string userText(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) {
      o += ' ';
      continue;
    }
    if (b == 0xE2 && i + 2 < s.size()) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) {  // U+2066..2069: would end or open our isolate
        i += 2;
        continue;
      }
      if (b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9)) {  // U+2028, U+2029: a new paragraph
        o += ' ';
        i += 2;
        continue;
      }
    }
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {  // NEL
      o += ' ';
      ++i;
      continue;
    }
    o += s[i];
  }
  return o;
}

std::string isolated(const std::string& s) { return "\u2068" + userText(s) + "\u2069"; }

std::string headingOf(const ModuleResult& m) {
  const std::string st = "站号 " + std::to_string(m.station);
  return m.label == st ? st : isolated(m.label) + "（" + st + "）";
}

std::string writtenZh(const ModuleResult& m, bool dryRun) {
  using S = SettingChange::State;
  const std::string to = std::to_string(m.station);
  std::string w;
  if (m.readdressed) w += dryRun ? "新模块，站号 1 将改为 " + to + "；" : "新模块，站号 1 改为 " + to + "；";
  else if (m.readdressedBefore) w += "新模块，站号 1 已于 " + *m.readdressedBefore + " 改为 " + to + "；";
  if (dryRun) {
    if (m.passed()) {
      const size_t n = m.settingsIn(S::WouldWrite);
      w += n == 0 ? "无需写入" : "将写入 " + std::to_string(n) + " 项设置";
    }
  } else if (m.configured) {
    const size_t n = m.settingsIn(S::Written);
    w += n == 0 ? "配置已一致，未写入" : "已写入并回读 " + std::to_string(n) + " 项设置";
  } else {
    std::string parts;
    for (S st : {S::Written, S::PutBack, S::NotPutBack})
      if (const size_t n = m.settingsIn(st); n > 0)
        parts += (parts.empty() ? "" : "，") + std::string(changeStateZh(st)) + " " + std::to_string(n) + " 项";
    if (!parts.empty()) w += "写入未完成：" + parts;
  }
  return w.empty() ? "—" : w;
}

bool calibrationOf(const ChannelCalibration& c, const ModuleResult& m, const std::string& port) {
  if (!m.randomId || c.randomId != *m.randomId) return false;
  // The random identifier changes at every restart: where a record names
  // the line and station, both must be this module's too.
  return c.port.empty() || (c.port == port && c.station == m.station);
}

namespace {

const char* parityName(modbus::Parity p) {
  return p == modbus::Parity::None ? "none" : p == modbus::Parity::Odd ? "odd" : "even";
}
const char* parityZh(modbus::Parity p) {
  return p == modbus::Parity::None ? "无校验" : p == modbus::Parity::Odd ? "奇校验" : "偶校验";
}

OrderedJson readingJson(const module::Temperature& t) { return t.fault() ? OrderedJson(nullptr) : OrderedJson(t.tenths / 10.0); }

}  // namespace

std::vector<std::string> settingLinesZh(const ModuleResult& m) {
  std::vector<std::string> out;
  if (std::none_of(m.changes.begin(), m.changes.end(), [](const SettingChange& c) {
        return c.state == SettingChange::State::PutBack || c.state == SettingChange::State::NotPutBack;
      }))
    return out;
  for (const SettingChange& c : m.changes) {
    const module::Difference& d = c.setting;
    out.push_back((d.channel >= 0 ? "CH" + std::to_string(d.channel + 1) + " " : std::string()) + d.field + "：" + d.have +
                  " → " + d.want + "，" + changeStateZh(c.state));
  }
  return out;
}

OrderedJson outcomeJson(const ModuleResult& m, bool dryRun) {
  OrderedJson j;
  j["label"] = m.label;
  j["station"] = m.station;
  j["result"] = outcomeName(m, dryRun);
  if (m.failedStep) j["failed_step"] = stepName(*m.failedStep);
  if (m.error) j["error"] = modbus::describe(*m.error);
  j["readdressed"] = m.readdressed;
  if (m.readdressedBefore) j["readdressed_before"] = *m.readdressedBefore;
  OrderedJson w = OrderedJson::array();
  for (const SettingChange& c : m.changes) {
    OrderedJson e{{"field", c.setting.field}, {"module", c.setting.have}, {"plan", c.setting.want},
                  {"state", changeStateName(c.state)}};
    if (c.setting.channel >= 0) e["ch"] = c.setting.channel + 1;
    w.push_back(std::move(e));
  }
  j["settings"] = std::move(w);
  OrderedJson checks = OrderedJson::array();
  for (const CheckResult& c : m.checks) {
    OrderedJson chs = OrderedJson::array();
    for (int ch : c.channels) chs.push_back(ch + 1);
    checks.push_back({{"name", c.name}, {"pass", c.pass}, {"criterion", c.criterion}, {"detail", c.detail}, {"channels", chs}});
  }
  j["checks"] = std::move(checks);
  return j;
}

namespace {

OrderedJson moduleJson(const ModuleResult& m, bool dryRun) {
  OrderedJson j = outcomeJson(m, dryRun);
  if (m.identity) j["identity"] = {{"model", m.identity->model}, {"firmware", module::firmwareText(m.identity->firmware)},
                                   {"channels", m.identity->channels}};
  if (m.randomId) j["random_id"] = *m.randomId;
  if (m.config) {
    const module::CommConfig& c = m.config->comm;
    const std::optional<int> baud = module::busSpeedOf(c.busSpeedCode);
    j["bus"] = {{"station", c.station}, {"baud", baud ? OrderedJson(*baud) : OrderedJson(nullptr)},
                {"stop_bits", module::stopBitsText(c.stopBitsCode)}, {"parity", module::parityText(c.parityCode)}};
    if (!baud) j["bus"]["baud_code"] = c.busSpeedCode;  // a code the module should not hold
    OrderedJson chans = OrderedJson::array();
    for (int i = 0; i < module::kChannels; ++i) {
      const module::ChannelConfig& ch = m.config->channels[static_cast<size_t>(i)];
      OrderedJson e{{"ch", i + 1}, {"type", module::typeText(ch.typeCode)}, {"type_code", ch.typeCode},
             {"enabled", ch.enabled}, {"offset", ch.offsetTenths / 10.0}, {"k", ch.k}, {"b", ch.b},
             {"unit", unitOf(ch.typeCode)}};
      OrderedJson rs = OrderedJson::array();
      // A disabled channel's register is no reading, as in every other output.
      for (const Readings& r : m.readings)
        rs.push_back(ch.enabled ? readingJson(r[static_cast<size_t>(i)]) : OrderedJson(nullptr));
      e["readings"] = std::move(rs);
      chans.push_back(std::move(e));
    }
    j["channels"] = std::move(chans);
  }
  return j;
}

size_t countState(const ReportData& r, ModuleResult::State s) {
  return static_cast<size_t>(std::count_if(r.modules.begin(), r.modules.end(), [&](const ModuleResult& m) { return m.state == s; }));
}

std::string esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

// A user's text in HTML: escaped and isolated.
std::string bdi(const std::string& s) { return "<bdi>" + esc(userText(s)) + "</bdi>"; }

std::string readingsText(const ModuleResult& m, size_t ch) {
  std::string s;
  for (const Readings& r : m.readings) {
    if (!s.empty()) s += " ";
    s += r[ch].fault() ? "<b class=\"bad\">故障</b>" : r[ch].text();
  }
  return s;
}

const char* kCss = R"(
@page { size: A4; margin: 14mm 12mm 18mm 12mm;
        @bottom-center { content: "第 " counter(page) " 页，共 " counter(pages) " 页"; font-size: 8pt; color: #555; } }
body { font-family: "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Zen Hei", "Microsoft YaHei", "SimSun", sans-serif;
       font-size: 10pt; color: #000; margin: 0 auto; max-width: 186mm; }
h1 { font-size: 17pt; margin: 0 0 4mm 0; border-bottom: 2px solid #000; padding-bottom: 2mm; }
h2 { font-size: 12.5pt; margin: 6mm 0 2mm 0; }
h3 { font-size: 10.5pt; margin: 3mm 0 1mm 0; }
table { border-collapse: collapse; width: 100%; margin-bottom: 2mm; }
th, td { border: 1px solid #777; padding: 1mm 1.5mm; text-align: left; vertical-align: top; }
th { background: #e8e8e8; font-weight: bold; }
table.meta td:first-child, table.info td:nth-child(odd) { width: 18%; background: #f4f4f4; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.pass { color: #0a6b0a; font-weight: bold; }
.bad { color: #b00000; font-weight: bold; }
.off { color: #777; }
section.module { break-inside: avoid; page-break-inside: avoid; }
section.module + section.module { break-before: auto; }
.sign { margin-top: 10mm; break-inside: avoid; page-break-inside: avoid; }
.sign td { border: none; padding: 6mm 4mm 1mm 0; width: 50%; }
.sign span { display: inline-block; border-bottom: 1px solid #000; width: 52mm; }
.small { font-size: 8.5pt; color: #333; }
table.summary td:nth-child(-n+4), table.summary th:nth-child(-n+4) { white-space: nowrap; }
@media print { body { max-width: none; } }
)";

}  // namespace

const char* const kCriteriaZh[5][2] = {
    {"型号 / 随机识别码", "模块报告的型号、随机识别码与方案一致（方案给出时）"},
    {"通道被禁用", "方案启用的每个通道在模块中均已启用"},
    {"传感器故障", "所有读数中没有传感器故障"},
    {"读数范围", "每个启用通道的每个读数都在方案给出的范围内（两端包含）；判定的范围与读数见各模块的检查表"},
    {"读数不变", "至少四分之三的通道读数在变化时，没有通道在全部读数中保持同一值"},
};

namespace {

std::string moduleHtml(const ModuleResult& m, const ReportData& r) {
  const bool dryRun = r.dryRun;
  const std::string st = "站号 " + std::to_string(m.station);
  std::string h = "<section class=\"module\">\n<h2>" + (m.label == st ? st : bdi(m.label) + "（" + st + "）") +
                  "：<span class=\"" + (m.passed() ? "pass" : "bad") + "\">" + resultZh(m, dryRun) + "</span></h2>\n";
  if (m.error || m.failedStep) {
    h += "<p class=\"bad\">";
    if (m.failedStep) h += std::string("停在：") + stepNameZh(*m.failedStep) + "（" + stepName(*m.failedStep) + "）";
    if (m.error) h += "　" + bdi(modbus::describe(*m.error));
    h += "</p>\n";
  }
  h += "<table class=\"info\">\n";
  auto row2 = [&](const std::string& a, const std::string& av, const std::string& b, const std::string& bv) {
    h += "<tr><td>" + a + "</td><td>" + av + "</td><td>" + b + "</td><td>" + bv + "</td></tr>\n";
  };
  row2("型号", m.identity ? bdi(m.identity->model) : "—", "固件", m.identity ? module::firmwareText(m.identity->firmware) : "—");
  row2("随机识别码", m.randomId ? std::to_string(*m.randomId) + "（" + hex4(*m.randomId) + "）" : "—", "站号",
       m.config ? std::to_string(m.config->comm.station) : std::to_string(m.station));
  if (m.config) {
    const module::CommConfig& c = m.config->comm;
    row2("波特率", module::busSpeedText(c.busSpeedCode), "校验 / 停止位",
         module::parityText(c.parityCode) + " / " + module::stopBitsText(c.stopBitsCode));
  }
  // A report of the present state writes nothing: no 写入 to speak of.
  if (r.kind == ReportData::Kind::Commissioning) row2("写入", esc(writtenZh(m, dryRun)), "读数次数", std::to_string(m.readings.size()));
  else row2("读数次数", std::to_string(m.readings.size()), "", "");
  h += "</table>\n";
  if (const auto lines = settingLinesZh(m); !lines.empty()) {
    h += "<p class=\"small\">写入未完成，各项设置（写入前 → 方案）：";
    for (const std::string& l : lines) h += "<br>" + esc(l);
    h += "</p>\n";
  }

  if (m.config) {
    std::vector<bool> marked(module::kChannels, false);
    for (const CheckResult& c : m.checks)
      if (!c.pass)
        for (int ch : c.channels) marked[static_cast<size_t>(ch)] = true;
    h += "<table>\n<tr><th>通道</th><th>类型</th><th>启用</th><th>偏移</th><th>K</th><th>B</th><th>单位</th><th>读数</th></tr>\n";
    for (size_t i = 0; i < module::kChannels; ++i) {
      const module::ChannelConfig& ch = m.config->channels[i];
      h += std::string("<tr") + (ch.enabled ? "" : " class=\"off\"") + "><td>" + (marked[i] ? "<b class=\"bad\">CH" : "CH") +
           std::to_string(i + 1) + (marked[i] ? "</b>" : "") + "</td><td>" + esc(module::typeText(ch.typeCode)) +
           "</td><td>" + (ch.enabled ? "是" : "否") + "</td><td class=\"num\">" + module::tenthsText(ch.offsetTenths) +
           "</td><td class=\"num\">" + std::to_string(ch.k) + "</td><td class=\"num\">" + std::to_string(ch.b) +
           "</td><td>" + unitOf(ch.typeCode) + "</td><td>" + (ch.enabled ? readingsText(m, i) : "（未启用）") +
           "</td></tr>\n";
    }
    h += "</table>\n";
  }
  if (!m.checks.empty()) {
    h += "<table>\n<tr><th style=\"width:16%\">检查</th><th style=\"width:10%\">结果</th><th style=\"width:30%\">判定标准</th>"
         "<th>所见</th></tr>\n";
    for (const CheckResult& c : m.checks)
      h += "<tr><td>" + std::string(checkNameZh(c.name)) + "</td><td class=\"" + (c.pass ? "pass" : "bad") + "\">" +
           (c.pass ? "通过" : "未通过") + "</td><td class=\"small\">" + bdi(c.criterion) + "</td><td class=\"small\">" +
           bdi(c.detail) + "</td></tr>\n";
    h += "</table>\n";
  }
  return h + "</section>\n";
}


}  // namespace

std::string calibrationResultZh(const std::string& r) {
  if (r == "ok") return "合格";
  if (r == "fault") return "传感器故障";
  if (r == "spread") return "读数波动超差";
  if (r == "offset out of range") return "偏移超出范围";
  if (r == "not verified") return "验证未通过";
  if (r == "disabled") return "通道未启用";
  if (r == "not attempted") return "未进行";
  return "通信错误";
}

std::string calibrationModule(const ReportData& r, const ChannelCalibration& c) {
  for (const ModuleResult& m : r.modules)
    if (calibrationOf(c, m, r.port)) return m.label;
  return {};
}

std::string reportJson(const ReportData& r) {
  OrderedJson j;
  j["format"] = "qv64k-report";
  j["version"] = kReportJsonVersion;
  j["kind"] = r.kind == ReportData::Kind::Commissioning ? "commissioning" : "state";
  if (!r.planName.empty()) j["plan"] = r.planName;
  j["date"] = r.date;
  j["line"] = {{"port", r.port}, {"baud", r.line.baud}, {"parity", parityName(r.line.parity)},
               {"stop_bits", r.line.stopBits}};
  j["dry_run"] = r.dryRun;
  j["summary"] = {{"modules", r.modules.size()},
                  {"passed", countState(r, ModuleResult::State::Passed)},
                  {"failed", countState(r, ModuleResult::State::Failed)},
                  {"not_reached", countState(r, ModuleResult::State::NotReached)}};
  OrderedJson mods = OrderedJson::array();
  for (const ModuleResult& m : r.modules) mods.push_back(moduleJson(m, r.dryRun));
  j["modules"] = std::move(mods);
  OrderedJson cal = OrderedJson::array();
  for (const ChannelCalibration& c : r.calibrations) {
    OrderedJson e = OrderedJson::parse(recordLine(c));
    const std::string label = calibrationModule(r, c);
    e["module"] = label.empty() ? OrderedJson(nullptr) : OrderedJson(label);
    cal.push_back(std::move(e));
  }
  j["calibrations"] = std::move(cal);
  return j.dump(2) + "\n";
}

std::string reportHtml(const ReportData& r) {
  const bool comm = r.kind == ReportData::Kind::Commissioning;
  const std::string title = comm ? "调试报告" : "状态报告";
  std::string h = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                  (r.planName.empty() ? "" : " — " + esc(isolated(r.planName))) + "</title>\n<style>" + kCss +
                  "</style>\n</head>\n<body>\n";
  h += "<h1>QV64K 温度变送模块 " + title + (r.planName.empty() ? "" : "：" + bdi(r.planName)) + "</h1>\n";
  h += "<table class=\"meta\">\n";
  if (!r.planName.empty()) h += "<tr><td>方案</td><td>" + bdi(r.planName) + (r.dryRun ? "（预演，未写入）" : "") + "</td></tr>\n";
  h += "<tr><td>日期</td><td>" + esc(r.date) + "</td></tr>\n";
  h += "<tr><td>端口 / 通信参数</td><td>" + bdi(r.port) + "，" + std::to_string(r.line.baud) + " bit/s，" +
       parityZh(r.line.parity) + "，" + std::to_string(r.line.stopBits) + " 位停止位</td></tr>\n";
  h += "<tr><td>结果</td><td>模块 " + std::to_string(r.modules.size()) + " 个：通过 " +
       std::to_string(countState(r, ModuleResult::State::Passed)) + "，未通过 " +
       std::to_string(countState(r, ModuleResult::State::Failed)) + "，未进行 " +
       std::to_string(countState(r, ModuleResult::State::NotReached)) + "</td></tr>\n</table>\n";

  h += "<h2>汇总</h2>\n<table class=\"summary\">\n<tr><th>模块</th><th>站号</th><th>型号</th><th>结果</th><th>说明</th></tr>\n";
  for (const ModuleResult& m : r.modules) {
    const std::string note = summaryNoteZh(m);
    h += "<tr><td>" + bdi(m.label) + "</td><td class=\"num\">" + std::to_string(m.station) + "</td><td>" +
         (m.identity ? bdi(m.identity->model) : "—") + "</td><td class=\"" + (m.passed() ? "pass" : "bad") + "\">" +
         resultZh(m, r.dryRun) + "</td><td class=\"small\">" + bdi(note) + "</td></tr>\n";
  }
  h += "</table>\n";
  if (comm) {
    h += "<h2>判定标准</h2>\n<table class=\"meta\">\n";
    for (const auto& c : kCriteriaZh) h += "<tr><td>" + std::string(c[0]) + "</td><td>" + c[1] + "</td></tr>\n";
    h += "</table>\n";
  }
  for (const ModuleResult& m : r.modules) h += moduleHtml(m, r);

  if (!r.calibrations.empty()) {
    h += "<section class=\"module\">\n<h2>校准记录</h2>\n<table>\n<tr><th>时间</th><th>模块</th><th>站号</th><th>识别码</th><th>通道</th>"
         "<th>参考值</th><th>校准前平均</th><th>偏移 前→后</th><th>校准后平均</th><th>结果</th></tr>\n";
    for (const ChannelCalibration& c : r.calibrations) {
      const std::string label = calibrationModule(r, c);
      h += "<tr><td class=\"small\">" + esc(c.time) + "</td><td>" + (label.empty() ? "—（不在本报告）" : bdi(label)) +
           "</td><td class=\"num\">" + std::to_string(c.station) + "</td><td class=\"num\">" + std::to_string(c.randomId) +
           "</td><td>CH" + std::to_string(c.channel + 1) + "</td><td class=\"num\">" + module::tenthsText(c.referenceTenths) +
           "</td><td class=\"num\">" + meanText(c.before) + "</td><td class=\"num\">" + module::tenthsText(c.offsetBefore) +
           " → " + (c.offsetAfter ? module::tenthsText(*c.offsetAfter) : "未写") + "</td><td class=\"num\">" +
           meanText(c.after) + "</td><td class=\"" + (c.ok() ? "pass" : "bad") + "\">" + calibrationResultZh(c.result) + "</td></tr>\n";
    }
    h += "</table>\n</section>\n";
  }
  h += "<table class=\"sign\"><tr><td>技术员（调试）：<span></span></td><td>客户（验收）：<span></span></td></tr>\n"
       "<tr><td>签名：<span></span></td><td>签名：<span></span></td></tr>\n"
       "<tr><td>日期：<span></span></td><td>日期：<span></span></td></tr></table>\n";
  h += "</body>\n</html>\n";
  return h;
}

std::string meanText(const std::vector<int>& v) {
  if (v.empty()) return "—";
  double s = 0;
  for (int x : v) {
    if (x == module::kFaultTemperature) return "故障";
    s += x;
  }
  return module::tenthsText(static_cast<int>(std::nearbyint(s / static_cast<double>(v.size()))));
}

std::optional<ReportFormat> reportFormatOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".html" || ext == ".htm") return ReportFormat::Html;
  if (ext == ".json") return ReportFormat::Json;
  if (ext == ".pdf") return ReportFormat::Pdf;
  return std::nullopt;
}

modbus::Result<void> writeReport(const std::string& path, const ReportData& r, bool overwrite,
                                 const std::string& pdfLibrary) {
  const auto f = reportFormatOf(path);
  if (!f) return makeError(Status::BadInput, path + ": the report's name ends in .html, .json or .pdf");
  switch (*f) {
    case ReportFormat::Html: return module::writeWholeFile(path, reportHtml(r), overwrite);
    case ReportFormat::Json: return module::writeWholeFile(path, reportJson(r), overwrite);
    case ReportFormat::Pdf: {
      auto pdf = reportPdf(r, pdfLibrary);
      if (!pdf) return makeError(Status::FileError, path + ": " + pdf.error().message);
      return module::writeWholeFile(path, *pdf, overwrite);
    }
  }
  return makeError(Status::BadInput, path);
}

modbus::Result<void> carryAddressChanges(const std::string& earlierJson, const std::string& planName,
                                         std::vector<ModuleResult>& modules) {
  std::string text;
  if (auto r = module::readCapped(earlierJson, kMaxEarlierReportBytes, text); !r) return r.error();
  module::JsonProblem jp;
  const std::optional<nlohmann::json> j = module::parseUserJson(text, jp);
  const auto notOne = [&] { return makeError(Status::FileError, earlierJson + ": not a report of qv64k-cli"); };
  // A field of the wrong type is as good as absent (value() would throw).
  const auto textOf = [](const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  };
  const auto isTrue = [](const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
  };
  if (!j || !j->is_object() || textOf(*j, "format") != "qv64k-report" || !j->contains("modules") ||
      !(*j)["modules"].is_array())
    return notOne();
  // The module at a plan's place (label and station): the random identifier
  // changes at every restart and cannot tell.
  if (textOf(*j, "plan") != planName) return modbus::success();
  const std::string date = textOf(*j, "date").value_or("");
  // A dry run gave no address; what it carried from before still holds.
  const bool dryRun = isTrue(*j, "dry_run");
  for (const nlohmann::json& e : (*j)["modules"]) {
    if (!e.is_object() || !e.contains("label") || !e["label"].is_string() || !e.contains("station") ||
        !e["station"].is_number_integer())
      continue;
    // Given its address in that run, or carried there from one before it.
    std::optional<std::string> when;
    if (!dryRun && isTrue(e, "readdressed")) when = date;
    if (const auto before = textOf(e, "readdressed_before")) when = before;
    if (!when) continue;
    for (ModuleResult& m : modules) {
      if (m.readdressed || m.readdressedBefore || m.label != e["label"].get<std::string>() ||
          m.station != e["station"].get<int>())
        continue;
      m.readdressedBefore = *when;
    }
  }
  return modbus::success();
}

}  // namespace commission
