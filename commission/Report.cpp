/*
 * Builds a run's report from ReportData and writes it as HTML, JSON or PDF, the format chosen from
 * the file name's ending. reportHtml and reportJson each assemble one whole string, and the PDF's
 * bytes come from reportPdf; writeReport hands the finished content to writeWholeFile. HTML
 * wording follows the report's language through the text helpers, while the JSON keeps fixed
 * English keys and state names. carryAddressChanges closes a loop: it reads an earlier JSON report
 * and copies its address changes into new results, so the keys it looks up must stay those that
 * outcomeJson and reportJson write.
 */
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
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new state is added and not handled.
  return "?";
}

// Four upper-case digits with leading zeros: 4660 gives "1234", 10 gives "000A". A 16-bit value
// cannot need more, so the buffer has room to spare.
std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// Only a pass is reworded for a dry run; a dry run that failed or was not reached says so in the
// usual words.
std::string resultText(const ModuleResult& m, bool dryRun, texts::Language l) {
  if (dryRun && m.state == ModuleResult::State::Passed) return texts::say(l, "dry run (nothing written)");
  switch (m.state) {
    case ModuleResult::State::Passed: return texts::say(l, "passed");
    case ModuleResult::State::Failed: return texts::say(l, "failed");
    case ModuleResult::State::NotReached: return texts::say(l, "not reached");
  }
  return "?";
}

// Returns a reference into `c`, so the result must not outlive it. A missing Chinese text falls
// back to the other one rather than leaving the cell empty.
const std::string& checkDetail(const CheckResult& c, texts::Language l) {
  return l == texts::Language::Chinese && !c.detailZh.empty() ? c.detailZh : c.detail;
}
const std::string& checkCriterion(const CheckResult& c, texts::Language l) {
  return l == texts::Language::Chinese && !c.criterionZh.empty() ? c.criterionZh : c.criterion;
}

std::string describeIn(const modbus::Error& e, texts::Language l) {
  return l == texts::Language::Chinese ? modbus::describeChinese(e) : modbus::describe(e);
}

// The stored Chinese text wins over one made from the error. Without an error the result is empty,
// even if a failed step is known.
std::string errorText(const ModuleResult& m, texts::Language l) {
  if (!m.error) return {};
  if (l == texts::Language::Chinese && !m.errorZh.empty()) return m.errorZh;
  return describeIn(*m.error, l);
}

std::string summaryNote(const ModuleResult& m, texts::Language l) {
  std::string note;
  if (m.failedStep) note = texts::say(l, "%1: ", stepText(*m.failedStep, l));
  // An error hides the failed checks: the else belongs to this test, and the checks are gone
  // through only when there was no error. A module that passed with neither gives an empty note.
  if (m.error) note += errorText(m, l);
  else
    for (const CheckResult& c : m.checks)
      if (!c.pass) note += texts::say(l, "%1 (%2) ", checkText(c.name, l), checkDetail(c, l));
  return note;
}

// Makes a user's text fit for one line inside other text. It works on UTF-8 bytes: those of a
// multi-byte character are all 0x80 or above, so the control test cannot hit the middle of one.
// Line breaks, tabs and other control bytes become one space each, so "\r\n" gives two.
std::string userText(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) {
      o += ' ';
      continue;
    }
    // The length test keeps a sequence cut off at the end from being read past; its bytes are then
    // copied as they are.
    if (b == 0xE2 && i + 2 < s.size()) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) {  // U+2066..2069: would end or open our isolate
        // Skips two bytes, and the loop's own step the third. U+2068, for example, is E2 81 A8 and
        // disappears without a space.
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

// U+2068 and U+2069 open and close a first-strong isolate: the text takes its direction from its
// own letters and does not reorder what stands around it. userText runs first and removes such
// marks from within, so the pair added here stays matched.
std::string isolated(const std::string& s) { return "\u2068" + userText(s) + "\u2069"; }

// Station 5 labelled "站号 5" reads "station 5" in an English report; "站号 6" on station 5 does not
// match and is kept as a real label.
std::string labelOf(const ModuleResult& m, texts::Language l) {
  // A station without a label of its own has "站号 N" in the data.
  return m.label == "站号 " + std::to_string(m.station) ? texts::say(l, "station %1", m.station) : m.label;
}

// Without the comparison, a module with no label of its own would be headed "station 5 (station
// 5)".
std::string headingOf(const ModuleResult& m, texts::Language l) {
  const std::string st = texts::say(l, "station %1", m.station);
  return labelOf(m, l) == st ? st : texts::say(l, "%1 (%2)", isolated(m.label), st);
}

// Puts together an optional part on the address and one on the settings. The address part ends in
// "; " so that the second can follow directly. A change made in this run takes precedence over one
// carried from an earlier report.
std::string writtenText(const ModuleResult& m, bool dryRun, texts::Language l) {
  using S = SettingChange::State;
  std::string w;
  if (m.readdressed)
    w += dryRun ? texts::say(l, "new module, station 1 to become %1; ", m.station)
                : texts::say(l, "new module, station 1 changed to %1; ", m.station);
  else if (m.readdressedBefore)
    w += texts::say(l, "new module, station 1 changed to %1 on %2; ", m.station, *m.readdressedBefore);
  // Only a dry run that passed gets a count; one that failed adds nothing here, because its list
  // may not be complete enough to promise a number of settings.
  if (dryRun) {
    if (m.passed()) {
      const size_t n = m.settingsIn(S::WouldWrite);
      w += n == 0 ? texts::say(l, "nothing to write") : texts::say(l, "%1 settings to write", n);
    }
  } else if (m.configured) {
    // Zero written settings on a configured module means that it already held the plan's values,
    // which is a success and not a gap.
    const size_t n = m.settingsIn(S::Written);
    w += n == 0 ? texts::say(l, "configuration already so, nothing written")
                : texts::say(l, "%1 settings written and read back", n);
  } else {
    std::string parts;
    // For an unfinished write the settings are counted by where they ended up, and states with
    // none are left out. With 3 put back and 1 not put back, two parts are joined; the joining
    // pattern is itself translated, so each language brings its own comma.
    for (S st : {S::Written, S::PutBack, S::NotPutBack})
      if (const size_t n = m.settingsIn(st); n > 0) {
        const std::string part = texts::say(l, "%1 (%2 settings)", changeStateText(st, l), n);
        parts = parts.empty() ? part : texts::say(l, "%1, %2", parts, part);
      }
    if (!parts.empty()) w += texts::say(l, "write not finished: %1", parts);
  }
  return w.empty() ? "—" : w;
}

std::string writtenZh(const ModuleResult& m, bool dryRun) { return writtenText(m, dryRun, texts::Language::Chinese); }

// A module whose identifier was not read matches no record. A record without a port is matched by
// identifier alone; one with a port needs the port and the station to agree as well.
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
const char* parityText(modbus::Parity p, texts::Language l) {
  return p == modbus::Parity::None ? texts::Msg("no parity").in(l)
         : p == modbus::Parity::Odd ? texts::Msg("odd parity").in(l)
                                    : texts::Msg("even parity").in(l);
}

// A fault becomes null so that it cannot be taken for a temperature. Otherwise tenths become
// degrees: 253 gives 25.3. The divisor is a double to keep the decimal.
OrderedJson readingJson(const module::Temperature& t) { return t.fault() ? OrderedJson(nullptr) : OrderedJson(t.tenths / 10.0); }

}  // namespace

std::string parityOfCode(uint16_t code, texts::Language l) {
  // A code no firmware of ours knows keeps the module's own words ("code 7").
  const auto p = module::parityOf(code);
  return p ? parityText(*p, l) : module::parityText(code);
}

// An empty list means that no setting was put back or left so, and moduleHtml then drops the whole
// paragraph. Once one such setting exists, all changes are listed, including those written, so
// that the reader sees the module's mixed state.
std::vector<std::string> settingLines(const ModuleResult& m, texts::Language l) {
  std::vector<std::string> out;
  if (std::none_of(m.changes.begin(), m.changes.end(), [](const SettingChange& c) {
        return c.state == SettingChange::State::PutBack || c.state == SettingChange::State::NotPutBack;
      }))
    return out;
  for (const SettingChange& c : m.changes) {
    const module::Difference& d = c.setting;
    // Channel index 2 gives the prefix "CH3 "; a negative channel marks a setting of the module as
    // a whole and gets none. The values run from what the module had to what the plan wants.
    out.push_back(texts::say(l, "%1: %2 → %3, %4",
                             (d.channel >= 0 ? "CH" + std::to_string(d.channel + 1) + " " : std::string()) + d.field,
                             d.have, d.want, changeStateText(c.state, l)));
  }
  return out;
}

// Values are in the fixed wording whatever the report's language. Optional facts are left out when
// absent, not written as null. carryAddressChanges later reads label, station and the two
// readdressed keys from here.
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
    // Channels are counted from 0 in the program and from 1 in the file, here as in "ch" above.
    for (int ch : c.channels) chs.push_back(ch + 1);
    checks.push_back({{"name", c.name}, {"pass", c.pass}, {"criterion", c.criterion}, {"detail", c.detail}, {"channels", chs}});
  }
  j["checks"] = std::move(checks);
  return j;
}

namespace {

// Adds what was read from the module to its outcome. Identity, random identifier and configuration
// each appear only if they were obtained, and the readings hang on the configuration, since type
// and enabled state come from it.
OrderedJson moduleJson(const ModuleResult& m, bool dryRun) {
  OrderedJson j = outcomeJson(m, dryRun);
  if (m.identity) j["identity"] = {{"model", m.identity->model}, {"firmware", module::firmwareText(m.identity->firmware)},
                                   {"channels", m.identity->channels}};
  if (m.randomId) j["random_id"] = *m.randomId;
  if (m.config) {
    const module::CommConfig& c = m.config->comm;
    const std::optional<int> baud = module::busSpeedOf(c.busSpeedCode);
    // An unknown speed code gives a null baud, and the raw code is then added beside it so that
    // the value is not lost.
    j["bus"] = {{"station", c.station}, {"baud", baud ? OrderedJson(*baud) : OrderedJson(nullptr)},
                {"stop_bits", module::stopBitsText(c.stopBitsCode)}, {"parity", module::parityText(c.parityCode)}};
    if (!baud) j["bus"]["baud_code"] = c.busSpeedCode;  // a code the module should not hold
    OrderedJson chans = OrderedJson::array();
    for (int i = 0; i < module::kChannels; ++i) {
      const module::ChannelConfig& ch = m.config->channels[static_cast<size_t>(i)];
      OrderedJson e{{"ch", i + 1}, {"type", module::typeText(ch.typeCode)}, {"type_code", ch.typeCode},
             {"enabled", ch.enabled}, {"offset", ch.offsetTenths / 10.0}, {"k", ch.k}, {"b", ch.b},
             {"unit", unitOf(ch.typeCode)}};
      // Readings are stored round by round and turned here into one list per channel. Each round
      // adds an entry, null where there is no value, so the same position means the same round in
      // all channels.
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

// Counts by state alone: in a dry run, modules that would pass are counted as passed.
size_t countState(const ReportData& r, ModuleResult::State s) {
  return static_cast<size_t>(std::count_if(r.modules.begin(), r.modules.end(), [&](const ModuleResult& m) { return m.state == s; }));
}

// One pass over the input, so the "&" of an entity added here is not escaped again. Text must go
// through once: a second call would turn "&lt;" into "&amp;lt;" and show the entity itself.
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

// Returns markup, not plain text, because faults are set in bold; it must go into the page without
// another esc.
std::string readingsText(const ModuleResult& m, size_t ch, texts::Language l) {
  std::string s;
  for (const Readings& r : m.readings) {
    if (!s.empty()) s += " ";
    s += r[ch].fault() ? "<b class=\"bad\">" + texts::say(l, "fault") + "</b>" : r[ch].text();
  }
  return s;
}

// The page footer's words come in through %1 (CSS strings around the counters).
const char* kCss = R"(
@page { size: A4; margin: 14mm 12mm 18mm 12mm;
        @bottom-center { content: %1; font-size: 8pt; color: #555; } }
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

// These sentences only describe the checks and decide nothing. If a rule changes where it is
// judged, such as the three quarters below, its sentence has to be changed here too. The texts go
// into the page unescaped, so they must hold no markup characters.
std::vector<std::pair<std::string, std::string>> criteriaOf(texts::Language l) {
  return {
      {texts::say(l, "model / random identifier"),
       texts::say(l, "the model and random identifier the module reports match the plan (where the plan gives them)")},
      {texts::say(l, "channel disabled"), texts::say(l, "every channel the plan enables is enabled in the module")},
      {texts::say(l, "sensor fault"), texts::say(l, "no sensor fault in any reading")},
      {texts::say(l, "reading range"),
       texts::say(l, "every reading of every enabled channel is within the plan's range (ends included); the ranges "
                     "and readings judged are in each module's table of checks")},
      {texts::say(l, "reading unchanged"),
       texts::say(l, "no channel keeps one value in all readings while at least three quarters of the channels move")},
  };
}

namespace {

// Builds one module's section from whatever was obtained: the configuration table, the checks and
// the notes on failure are left out when there is nothing for them. The first table is there for
// an unreached module too, with dashes for the unknown.
std::string moduleHtml(const ModuleResult& m, const ReportData& r) {
  const texts::Language l = r.language;
  const auto t = [l](texts::Msg msg) { return texts::say(l, msg); };
  const bool dryRun = r.dryRun;
  const std::string st = texts::say(l, "station %1", m.station);
  const std::string label = labelOf(m, l);
  // The label is repeated in brackets form only if the module has one of its own. Anything but a
  // pass is shown in the "bad" style, so a module not reached is red as well.
  std::string h = "<section class=\"module\">\n<h2>" +
                  texts::say(l, "%1: %2", label == st ? st : texts::say(l, "%1 (%2)", bdi(m.label), st),
                             "<span class=\"" + std::string(m.passed() ? "pass" : "bad") + "\">" + resultText(m, dryRun, l) +
                                 "</span>") +
                  "</h2>\n";
  if (m.error || m.failedStep) {
    h += "<p class=\"bad\">";
    if (m.failedStep) h += texts::say(l, "stopped at: %1", stepText(*m.failedStep, l));
    if (m.error) h += (l == texts::Language::Chinese ? "　" : " ") + bdi(errorText(m, l));
    h += "</p>\n";
  }
  h += "<table class=\"info\">\n";
  // Appends the cells as given. User or module text has to be wrapped in bdi or esc by the caller,
  // or it would be taken as markup.
  auto row2 = [&](const std::string& a, const std::string& av, const std::string& b, const std::string& bv) {
    h += "<tr><td>" + a + "</td><td>" + av + "</td><td>" + b + "</td><td>" + bv + "</td></tr>\n";
  };
  row2(t("model"), m.identity ? bdi(m.identity->model) : "—", t("firmware"),
       m.identity ? module::firmwareText(m.identity->firmware) : "—");
  // The station shown is the one in the configuration read from the module; the result's own
  // number stands in when none was read.
  row2(t("random identifier"), m.randomId ? texts::say(l, "%1 (%2)", *m.randomId, hex4(*m.randomId)) : "—", t("station"),
       m.config ? std::to_string(m.config->comm.station) : std::to_string(m.station));
  if (m.config) {
    const module::CommConfig& c = m.config->comm;
    row2(t("bus speed"), module::busSpeedText(c.busSpeedCode), t("parity / stop bits"),
         parityOfCode(c.parityCode, l) + " / " + module::stopBitsText(c.stopBitsCode));
  }
  // A report of the present state writes nothing: no writing to speak of.
  if (r.kind == ReportData::Kind::Commissioning)
    row2(t("write"), esc(writtenText(m, dryRun, l)), t("readings"), std::to_string(m.readings.size()));
  else row2(t("readings"), std::to_string(m.readings.size()), "", "");
  h += "</table>\n";
  if (const auto lines = settingLines(m, l); !lines.empty()) {
    h += "<p class=\"small\">" + t("The write did not finish; each setting (before the write → the plan):");
    for (const std::string& line : lines) h += "<br>" + esc(line);
    h += "</p>\n";
  }

  if (m.config) {
    // Channels named by a failed check get a red number in the table below. The check's channel
    // numbers index this list without a bounds test, so they must be 0 to kChannels - 1.
    std::vector<bool> marked(module::kChannels, false);
    for (const CheckResult& c : m.checks)
      if (!c.pass)
        for (int ch : c.channels) marked[static_cast<size_t>(ch)] = true;
    h += "<table>\n<tr><th>" + t("channel") + "</th><th>" + t("type") + "</th><th>" + t("enabled") + "</th><th>" +
         t("offset") + "</th><th>K</th><th>B</th><th>" + t("unit") + "</th><th>" + t("values read") + "</th></tr>\n";
    // Disabled channels keep their row, greyed and without values, so the table has the same rows
    // for every module.
    for (size_t i = 0; i < module::kChannels; ++i) {
      const module::ChannelConfig& ch = m.config->channels[i];
      h += std::string("<tr") + (ch.enabled ? "" : " class=\"off\"") + "><td>" + (marked[i] ? "<b class=\"bad\">CH" : "CH") +
           std::to_string(i + 1) + (marked[i] ? "</b>" : "") + "</td><td>" + esc(module::typeText(ch.typeCode)) +
           "</td><td>" + (ch.enabled ? t("yes") : t("no")) + "</td><td class=\"num\">" +
           module::tenthsText(ch.offsetTenths) + "</td><td class=\"num\">" + std::to_string(ch.k) +
           "</td><td class=\"num\">" + std::to_string(ch.b) + "</td><td>" + unitOf(ch.typeCode) + "</td><td>" +
           (ch.enabled ? readingsText(m, i, l) : t("(not enabled)")) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  if (!m.checks.empty()) {
    h += "<table>\n<tr><th style=\"width:16%\">" + t("check") + "</th><th style=\"width:10%\">" + t("result") +
         "</th><th style=\"width:30%\">" + t("criterion") + "</th><th>" + t("seen") + "</th></tr>\n";
    for (const CheckResult& c : m.checks)
      h += "<tr><td>" + std::string(checkText(c.name, l)) + "</td><td class=\"" + (c.pass ? "pass" : "bad") + "\">" +
           (c.pass ? t("passed") : t("failed")) + "</td><td class=\"small\">" + bdi(checkCriterion(c, l)) +
           "</td><td class=\"small\">" + bdi(checkDetail(c, l)) + "</td></tr>\n";
    h += "</table>\n";
  }
  return h + "</section>\n";
}


}  // namespace

// Translates the fixed result words of a calibration record into the report's language.
std::string calibrationResultText(const std::string& r, texts::Language l) {
  if (r == "ok") return texts::say(l, "good");
  if (r == "fault") return texts::say(l, "sensor fault");
  if (r == "spread") return texts::say(l, "readings spread too far");
  if (r == "offset out of range") return texts::say(l, "offset out of range");
  if (r == "not verified") return texts::say(l, "not verified");
  if (r == "disabled") return texts::say(l, "channel not enabled");
  if (r == "not attempted") return texts::say(l, "not reached");
  // Any word not listed above ends here, so a new result word needs its own line or it will be
  // reported as a communication error.
  return texts::say(l, "communication error");
}

// The first module that matches gives its label. An empty result means that none did: reportJson
// then writes null, and reportHtml says that the module is not in this report.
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
  // Left out when there is no plan name; carryAddressChanges then finds no plan to match and takes
  // nothing from such a report.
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
    // Parsing the record's own line back gives the entry the same fields as the calibration
    // record, so a field added there appears here without a change. Only the module's label is
    // added.
    OrderedJson e = OrderedJson::parse(recordLine(c));
    const std::string label = calibrationModule(r, c);
    e["module"] = label.empty() ? OrderedJson(nullptr) : OrderedJson(label);
    cal.push_back(std::move(e));
  }
  j["calibrations"] = std::move(cal);
  // Strings must be valid UTF-8 by this point, since dump in its default mode throws on others.
  return j.dump(2) + "\n";
}

// Builds one self-contained page with its style inside: heading, run data, summary, criteria, a
// section per module, calibrations and the signature table. Sections without data are skipped, but
// the signature table is in both kinds of report.
std::string reportHtml(const ReportData& r) {
  const texts::Language l = r.language;
  const auto t = [l](texts::Msg msg) { return texts::say(l, msg); };
  const bool comm = r.kind == ReportData::Kind::Commissioning;
  const std::string title = comm ? t("Commissioning report") : t("State report");
  std::string css = kCss;
  // Works on a copy and fills the first "%1" of the style sheet. That mark must stay in kCss:
  // without it find returns npos and replace throws.
  css.replace(css.find("%1"), 2, texts::say(l, "\"Page \" counter(page) \" of \" counter(pages)"));
  // A title element holds text and no tags, so the plan's name is isolated with characters here,
  // while the body uses a bdi element.
  std::string h = "<!DOCTYPE html>\n<html lang=\"" + std::string(l == texts::Language::Chinese ? "zh-CN" : "en") +
                  "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                  (r.planName.empty() ? "" : " — " + esc(isolated(r.planName))) + "</title>\n<style>" + css +
                  "</style>\n</head>\n<body>\n";
  h += "<h1>" + (r.planName.empty() ? texts::say(l, "QV64K temperature transmitter modules: %1", title)
                                    : texts::say(l, "QV64K temperature transmitter modules: %1 of %2", title, bdi(r.planName))) +
       "</h1>\n";
  h += "<table class=\"meta\">\n";
  if (!r.planName.empty())
    h += "<tr><td>" + t("plan") + "</td><td>" + bdi(r.planName) + (r.dryRun ? t(" (dry run, nothing written)") : "") +
         "</td></tr>\n";
  h += "<tr><td>" + t("date") + "</td><td>" + esc(r.date) + "</td></tr>\n";
  h += "<tr><td>" + t("port / line") + "</td><td>" +
       texts::say(l, "%1, %2 bit/s, %3, stop bits %4", bdi(r.port), r.line.baud, parityText(r.line.parity, l),
                  r.line.stopBits) +
       "</td></tr>\n";
  h += "<tr><td>" + t("result") + "</td><td>" +
       texts::say(l, "%1 modules: %2 passed, %3 failed, %4 not reached", r.modules.size(),
                  countState(r, ModuleResult::State::Passed), countState(r, ModuleResult::State::Failed),
                  countState(r, ModuleResult::State::NotReached)) +
       "</td></tr>\n</table>\n";

  h += "<h2>" + t("Summary") + "</h2>\n<table class=\"summary\">\n<tr><th>" + t("module") + "</th><th>" + t("station") +
       "</th><th>" + t("model") + "</th><th>" + t("result") + "</th><th>" + t("note") + "</th></tr>\n";
  for (const ModuleResult& m : r.modules) {
    const std::string note = summaryNote(m, l);
    h += "<tr><td>" + bdi(labelOf(m, l)) + "</td><td class=\"num\">" + std::to_string(m.station) + "</td><td>" +
         (m.identity ? bdi(m.identity->model) : "—") + "</td><td class=\"" + (m.passed() ? "pass" : "bad") + "\">" +
         resultText(m, r.dryRun, l) + "</td><td class=\"small\">" + bdi(note) + "</td></tr>\n";
  }
  h += "</table>\n";
  // A state report is not judged against a plan, so it shows no criteria.
  if (comm) {
    h += "<h2>" + t("Criteria") + "</h2>\n<table class=\"meta\">\n";
    for (const auto& [check, criterion] : criteriaOf(l)) h += "<tr><td>" + check + "</td><td>" + criterion + "</td></tr>\n";
    h += "</table>\n";
  }
  for (const ModuleResult& m : r.modules) h += moduleHtml(m, r);

  if (!r.calibrations.empty()) {
    h += "<section class=\"module\">\n<h2>" + t("Calibration record") + "</h2>\n<table>\n<tr><th>" + t("time") +
         "</th><th>" + t("module") + "</th><th>" + t("station") + "</th><th>" + t("identifier") + "</th><th>" +
         t("channel") + "</th><th>" + t("reference") + "</th><th>" + t("mean before") + "</th><th>" +
         t("offset before → after") + "</th><th>" + t("mean after") + "</th><th>" + t("result") + "</th></tr>\n";
    // A record stays in the table even if its module is not in the report, and a missing new
    // offset is shown as not written.
    for (const ChannelCalibration& c : r.calibrations) {
      const std::string label = calibrationModule(r, c);
      h += "<tr><td class=\"small\">" + esc(c.time) + "</td><td>" + (label.empty() ? t("— (not in this report)") : bdi(label)) +
           "</td><td class=\"num\">" + std::to_string(c.station) + "</td><td class=\"num\">" + std::to_string(c.randomId) +
           "</td><td>CH" + std::to_string(c.channel + 1) + "</td><td class=\"num\">" + module::tenthsText(c.referenceTenths) +
           "</td><td class=\"num\">" + meanText(c.before, l) + "</td><td class=\"num\">" +
           module::tenthsText(c.offsetBefore) + " → " + (c.offsetAfter ? module::tenthsText(*c.offsetAfter) : t("not written")) +
           "</td><td class=\"num\">" + meanText(c.after, l) + "</td><td class=\"" + (c.ok() ? "pass" : "bad") + "\">" +
           calibrationResultText(c.result, l) + "</td></tr>\n";
    }
    h += "</table>\n</section>\n";
  }
  // The empty spans are the lines to sign on: the style sheet gives them a width and a bottom
  // border.
  h += "<table class=\"sign\"><tr><td>" + t("Technician (commissioning):") + "<span></span></td><td>" +
       t("Customer (acceptance):") + "<span></span></td></tr>\n<tr><td>" + t("Signature:") + "<span></span></td><td>" +
       t("Signature:") + "<span></span></td></tr>\n<tr><td>" + t("Date:") + "<span></span></td><td>" + t("Date:") +
       "<span></span></td></tr></table>\n";
  h += "</body>\n</html>\n";
  return h;
}

// One fault among the readings makes the whole mean a fault, because the fault mark is a special
// number that would distort the sum. No readings at all give a dash.
std::string meanText(const std::vector<int>& v, texts::Language l) {
  if (v.empty()) return "—";
  double s = 0;
  for (int x : v) {
    if (x == module::kFaultTemperature) return texts::say(l, "fault");
    s += x;
  }
  // Rounded to whole tenths: 251, 252 and 252 add up to 755, a mean of 251.67, shown as 252
  // tenths.
  return module::tenthsText(static_cast<int>(std::nearbyint(s / static_cast<double>(v.size()))));
}

// Judges by the last extension alone, in any case: "Rack.HTML" is HTML. A file named just ".html"
// has no extension in std::filesystem and is refused.
std::optional<ReportFormat> reportFormatOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char of a non-ASCII name can have;
  // hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".html" || ext == ".htm") return ReportFormat::Html;
  if (ext == ".json") return ReportFormat::Json;
  if (ext == ".pdf") return ReportFormat::Pdf;
  return std::nullopt;
}

// The name is checked before any rendering, and the content is complete in memory before the file
// is touched. `pdfLibrary` matters for PDF alone.
modbus::Result<void> writeReport(const std::string& path, const ReportData& r, bool overwrite,
                                 const std::string& pdfLibrary) {
  const auto f = reportFormatOf(path);
  if (!f) return makeError(Status::BadInput, path + ": the report's name ends in .html, .json or .pdf");
  switch (*f) {
    case ReportFormat::Html: return module::writeWholeFile(path, reportHtml(r), overwrite);
    case ReportFormat::Json: return module::writeWholeFile(path, reportJson(r), overwrite);
    case ReportFormat::Pdf: {
      // A renderer that fails returns before writeWholeFile is called, so no file at the path is
      // created or replaced. The message gets the path in front and the status becomes FileError.
      auto pdf = reportPdf(r, pdfLibrary);
      if (!pdf) return makeError(Status::FileError, path + ": " + pdf.error().message);
      return module::writeWholeFile(path, *pdf, overwrite);
    }
  }
  return makeError(Status::BadInput, path);
}

// Marks modules that an earlier run moved from station 1, so that the new report still tells of
// it. An unreadable file or one that is no report is an error; a report of another plan, or of
// none, is a success that changes nothing.
modbus::Result<void> carryAddressChanges(const std::string& earlierJson, const std::string& planName,
                                         std::vector<ModuleResult>& modules) {
  std::string text;
  if (auto r = module::readCapped(earlierJson, kMaxEarlierReportBytes, text); !r) return r.error();
  module::JsonProblem jp;
  const std::optional<nlohmann::json> j = module::parseUserJson(text, jp);
  const auto notOne = [&] { return makeError(Status::FileError, earlierJson + ": not a report of qv64k-cli"); };
  // A field of the wrong type is as good as absent (value() would throw).
  const auto textOf = [](const nlohmann::json& o, const char* key) {
    // Missing and wrongly typed fields both give nullopt, which compares unequal to any text, so
    // the format test below covers both.
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  };
  const auto isTrue = [](const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
  };
  // The order matters: each test makes the next one possible, and indexing "modules" in a const
  // object is allowed only after contains has found it.
  if (!j || !j->is_object() || textOf(*j, "format") != "qv64k-report" || !j->contains("modules") ||
      !(*j)["modules"].is_array())
    return notOne();
  // The module at a plan's place (label and station): the random identifier
  // changes at every restart and cannot tell.
  if (textOf(*j, "plan") != planName) return modbus::success();
  // A missing date becomes an empty text. The change is still carried then, since what counts
  // below is that the value is set.
  const std::string date = textOf(*j, "date").value_or("");
  // A dry run gave no address; what it carried from before still holds.
  const bool dryRun = isTrue(*j, "dry_run");
  // A damaged entry is passed over, and the others in the report are still used.
  for (const nlohmann::json& e : (*j)["modules"]) {
    if (!e.is_object() || !e.contains("label") || !e["label"].is_string() || !e.contains("station") ||
        !e["station"].is_number_integer())
      continue;
    // Given its address in that run, or carried there from one before it.
    std::optional<std::string> when;
    if (!dryRun && isTrue(e, "readdressed")) when = date;
    // Comes second so that it wins over the run's own date. If run A gave the address and run B
    // carried it, a third run reading B's report gets A's date and not B's.
    if (const auto before = textOf(e, "readdressed_before")) when = before;
    if (!when) continue;
    for (ModuleResult& m : modules) {
      // A change made in this run, or one already carried, is kept. Label and station must both
      // agree, so a module given another place in the plan inherits nothing.
      if (m.readdressed || m.readdressedBefore || m.label != e["label"].get<std::string>() ||
          m.station != e["station"].get<int>())
        continue;
      m.readdressedBefore = *when;
    }
  }
  return modbus::success();
}

}  // namespace commission
