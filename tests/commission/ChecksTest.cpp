// The checks of a module's readings, and what the renderers make of results:
// a table of reading patterns and the verdicts they must give; the HTML
// self-contained and escaped, the JSON with every field a report needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "commission/Commission.h"
#include "commission/Report.h"
#include "tests/support/TempDir.h"

using namespace commission;

// LeakSanitizer: fontconfig and cairo keep their font caches for the life of
// the process (the PDF renderer loads them once).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz.so\nleak:libglib-2.0.so\n";
}
using Json = nlohmann::json;

namespace {

constexpr int16_t F = module::kFaultTemperature;

// `samples` readings: channel c reads base + c*10 + (moving[c] ? i : 0).
ModuleResult seen(int samples, std::vector<int> moving, std::map<int, std::vector<int16_t>> exact = {}) {
  ModuleResult r;
  r.identity = module::Identity{.model = "QV64K"};
  r.randomId = 4660;
  r.config = module::ModuleConfig{};
  for (int i = 0; i < samples; ++i) {
    Readings rd;
    for (int c = 0; c < module::kChannels; ++c) {
      const bool moves = std::find(moving.begin(), moving.end(), c) != moving.end();
      rd[static_cast<size_t>(c)].tenths = static_cast<int16_t>(250 + c * 10 + (moves ? i : 0));
      if (auto it = exact.find(c); it != exact.end()) rd[static_cast<size_t>(c)].tenths = it->second[static_cast<size_t>(i)];
    }
    r.readings.push_back(rd);
  }
  return r;
}

std::vector<int> all16() {
  std::vector<int> v;
  for (int c = 0; c < 16; ++c) v.push_back(c);
  return v;
}

const CheckResult* find(const std::vector<CheckResult>& v, const std::string& name) {
  for (const CheckResult& c : v)
    if (c.name == name) return &c;
  return nullptr;
}

TEST(Checks, VerdictsOfReadingPatterns) {
  std::vector<int> allButCh3 = all16();
  allButCh3.erase(allButCh3.begin() + 2);
  struct Case {
    const char* what;
    ModuleResult module;
    std::string check;
    bool pass;
    std::vector<int> channels;
  };
  const std::vector<Case> cases = {
      {"steady everywhere: a rack at rest", seen(5, {}), "stuck", true, {}},
      {"one still while all others move", seen(5, allButCh3), "stuck", false, {2}},
      {"few move, most still: readings repeat", seen(5, {0, 8}), "stuck", true, {}},
      {"half move: slow readings", seen(5, {0, 1, 2, 3, 4, 5, 6, 7}), "stuck", true, {}},
      {"four still while twelve move", seen(5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), "stuck", false, {12, 13, 14, 15}},
      {"a fault in one reading", seen(5, all16(), {{4, {250, 251, F, 252, 253}}}), "fault", false, {4}},
      {"faults everywhere in CH3", seen(5, {}, {{2, {F, F, F, F, F}}}), "fault", false, {2}},
      {"no fault", seen(5, {}), "fault", true, {}},
      {"one reading above the range", seen(5, {}, {{0, {250, 250, 501, 250, 250}}}), "range", false, {0}},
      {"the exception's channel within its own range", seen(5, {}, {{2, {1500, 1500, 1500, 1500, 1500}}}), "range",
       true, {}},
  };
  PlanModule pm;
  pm.checks.range = Range{100, 500};
  pm.checks.ranges[2] = Range{0, 2000};
  for (const Case& c : cases) {
    const auto checks = checkModule(pm, c.module);
    const CheckResult* r = find(checks, c.check);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->pass, c.pass) << c.what << ": " << r->detail;
    EXPECT_EQ(r->channels, c.channels) << c.what;
  }
  // The range check says what it judged against what, so a reader can check it.
  const auto steady = checkModule(pm, seen(5, {}));
  EXPECT_EQ(find(steady, "range")->criterion, "CH1-2, CH4-16: 10.0..50.0; CH3: 0.0..200.0");
  EXPECT_EQ(find(steady, "range")->detail,
            "CH1-2, CH4-16: 75 readings 25.0..40.0, range 10.0..50.0; CH3: 5 readings 27.0..27.0, range 0.0..200.0");
  const auto above = checkModule(pm, seen(5, {}, {{0, {250, 250, 501, 250, 250}}}));
  EXPECT_EQ(find(above, "range")->detail.rfind("CH1: 50.1 outside 10.0..50.0; judged: CH1-2, CH4-16: 75 readings 25.0..50.1", 0), 0u)
      << find(above, "range")->detail;
  for (const CheckResult& c : steady) EXPECT_FALSE(c.criterion.empty()) << c.name;
  PlanModule cold;  // a range no channel meets: said by range, not channel by channel
  cold.checks.range = Range{0, 300};
  EXPECT_EQ(find(checkModule(cold, seen(2, {})), "range")->detail,
            "CH7-16 outside 0.0..30.0 (20 of 32 readings); judged: CH1-16: 32 readings 25.0..40.0, range 0.0..30.0");
  // A fault is not also counted as stuck or out of range.
  const auto faulty = checkModule(pm, seen(5, all16(), {{2, {F, F, F, F, F}}}));
  EXPECT_TRUE(find(faulty, "stuck")->pass);
  EXPECT_TRUE(find(faulty, "range")->pass);
}

TEST(Checks, PlanAgainstModule) {
  PlanModule pm;
  pm.checks.model = "QV64P";
  pm.checks.randomId = 4661;
  pm.config.channels[6].enabled = true;
  ModuleResult m = seen(1, {});
  m.config->channels[6].enabled = false;  // the module has it off
  m.config->channels[7].enabled = false;  // off in both: no check
  pm.config.channels[7].enabled = false;
  const auto checks = checkModule(pm, m);
  EXPECT_FALSE(find(checks, "model")->pass);
  EXPECT_EQ(find(checks, "model")->detail, "module QV64K, plan QV64P");
  EXPECT_FALSE(find(checks, "random_id")->pass);
  EXPECT_EQ(find(checks, "disabled")->channels, std::vector<int>{6});
  EXPECT_FALSE(find(checks, "stuck")) << "one reading cannot show a stuck channel";
  EXPECT_FALSE(find(checks, "range")) << "no range in the plan";

  pm.checks.model = "QV64K";
  pm.checks.randomId = 4660;
  pm.config.channels[6].enabled = false;
  for (const CheckResult& c : checkModule(pm, m)) EXPECT_TRUE(c.pass) << c.name << ": " << c.detail;
}

ReportData sampleReport() {
  ReportData d;
  d.planName = "柜2 <A&B>";
  d.date = "2026-12-31T09:15:02+08:00";
  d.port = "COM3";
  ModuleResult ok = seen(3, all16());
  ok.label = "柜2-槽3";
  ok.station = 5;
  ok.state = ModuleResult::State::Passed;
  ok.configured = true;
  ok.identity->firmware = 0x0100;
  ok.config->comm.busSpeedCode = 5;
  ok.config->channels[3].typeCode = SensorTypes::RES;
  ok.checks = {{"range", true, "CH1-16: 48 readings 25.0..40.2, range 10.0..50.0", {}, "CH1-16: 10.0..50.0"}};
  ModuleResult bad = seen(3, {}, {{2, {F, F, F}}});
  bad.label = "柜2-槽4";
  bad.station = 7;
  bad.state = ModuleResult::State::Failed;
  bad.failedStep = Step::Checks;
  bad.checks = {{"fault", false, "CH3: fault in 3 of 3 readings", {2}}};
  ModuleResult gone;
  gone.label = "柜2-槽5";
  gone.station = 9;
  gone.state = ModuleResult::State::Failed;
  gone.failedStep = Step::Find;
  gone.error = modbus::makeError(modbus::Status::NoAnswer, "station 9, no reply within 116 ms (3 attempts)");
  d.modules = {ok, bad, gone};
  ChannelCalibration cal;
  cal.time = "2026-12-31T10:00:00+08:00";
  cal.port = "COM3";
  cal.randomId = 4660;
  cal.station = 5;
  cal.channel = 0;
  cal.referenceTenths = 0;
  cal.before = {3, 3, 3};
  cal.offsetBefore = 0;
  cal.offsetAfter = -3;
  cal.after = {0, 0, 0};
  cal.result = "ok";
  d.calibrations = {cal};
  return d;
}

TEST(Report, HtmlIsSelfContainedChineseAndEscaped) {
  const std::string h = reportHtml(sampleReport());
  EXPECT_NE(h.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(h.find("size: A4"), std::string::npos);
  EXPECT_NE(h.find("调试报告"), std::string::npos);
  EXPECT_NE(h.find("柜2 &lt;A&amp;B&gt;"), std::string::npos);
  EXPECT_EQ(h.find("<A&B>"), std::string::npos);
  // Nothing from outside: no links, scripts, images or fonts to fetch.
  for (const char* outside : {"http:", "https:", "<link", "<script", "<img", "src=", "url("})
    EXPECT_EQ(h.find(outside), std::string::npos) << outside;
  EXPECT_NE(h.find("<b class=\"bad\">故障</b>"), std::string::npos);  // the faults marked
  EXPECT_NE(h.find("<td>Ω</td>"), std::string::npos);                  // RES in ohms
  EXPECT_NE(h.find("未通过"), std::string::npos);
  EXPECT_NE(h.find("查找模块"), std::string::npos);
  EXPECT_NE(h.find("校准记录"), std::string::npos);
  EXPECT_NE(h.find("技术员"), std::string::npos);
  EXPECT_NE(h.find("客户（验收）"), std::string::npos);
  EXPECT_NE(h.find("签名"), std::string::npos);
  // The facts a customer checks: firmware as info shows it, the range judged.
  EXPECT_NE(h.find("<td>固件</td><td>1.00</td>"), std::string::npos);
  EXPECT_EQ(h.find("0100"), std::string::npos);
  EXPECT_NE(h.find("<th style=\"width:30%\">判定标准</th>"), std::string::npos);
  EXPECT_NE(h.find("<bdi>CH1-16: 10.0..50.0</bdi>"), std::string::npos);
  EXPECT_NE(h.find("<bdi>CH1-16: 48 readings 25.0..40.2, range 10.0..50.0</bdi>"), std::string::npos);
  EXPECT_NE(h.find("<h2>判定标准</h2>"), std::string::npos);
  EXPECT_NE(h.find("2026-12-31T10:00:00+08:00</td><td><bdi>柜2-槽3</bdi></td>"), std::string::npos)
      << "the record's calibration is this module's";
  EXPECT_NE(h.find("<td>写入</td><td>配置已一致，未写入</td>"), std::string::npos);
  // The present state: nothing was to be written, so nothing is said of it.
  ReportData state = sampleReport();
  state.kind = ReportData::Kind::State;
  EXPECT_EQ(reportHtml(state).find("<td>写入</td>"), std::string::npos);
}

TEST(Report, JsonHoldsEveryModuleCheckAndCalibration) {
  const Json j = Json::parse(reportJson(sampleReport()));
  EXPECT_EQ(j["format"], "qv64k-report");
  EXPECT_EQ(j["plan"], "柜2 <A&B>");
  EXPECT_EQ(j["summary"], Json({{"modules", 3}, {"passed", 1}, {"failed", 2}, {"not_reached", 0}}));
  ASSERT_EQ(j["modules"].size(), 3u);
  EXPECT_EQ(j["modules"][0]["channels"].size(), 16u);
  EXPECT_EQ(j["modules"][0]["channels"][3]["unit"], "Ω");
  EXPECT_EQ(j["modules"][0]["random_id"], 4660);
  EXPECT_TRUE(j["modules"][1]["channels"][2]["readings"][0].is_null());
  EXPECT_EQ(j["modules"][1]["checks"][0]["channels"], Json::array({3}));
  EXPECT_EQ(j["modules"][2]["failed_step"], "find");
  EXPECT_EQ(j["modules"][2]["error"], "no answer: station 9, no reply within 116 ms (3 attempts)");
  EXPECT_FALSE(j["modules"][2].contains("channels"));
  EXPECT_EQ(j["calibrations"][0]["offset_after"], -0.3);
  EXPECT_EQ(j["calibrations"][0]["module"], "柜2-槽3");
  EXPECT_EQ(j["version"], 2);
  EXPECT_EQ(j["modules"][0]["identity"]["firmware"], "1.00");
  EXPECT_EQ(j["modules"][0]["bus"]["baud"], 9600);
  EXPECT_EQ(j["line"]["baud"], 9600);
  EXPECT_EQ(j["modules"][0]["checks"][0]["criterion"], "CH1-16: 10.0..50.0");
  EXPECT_EQ(j["modules"][0]["result"], "passed");
  EXPECT_EQ(j["modules"][0]["settings"], Json::array());
}

// A calibration is a module's when the random identifier is the same and,
// where the record names them, the port and station too (the identifier
// changes at every restart); a record of older builds matches by identifier.
TEST(Report, CalibrationsMatchTheirModuleByPortStationAndIdentifier) {
  ModuleResult m = seen(1, {});
  m.station = 5;
  struct Case {
    const char* what;
    std::string port;
    int station;
    uint16_t id;
    bool match;
  };
  const Case cases[] = {
      {"all three", "COM3", 5, 4660, true},
      {"another port", "COM4", 5, 4660, false},
      {"another station", "COM3", 6, 4660, false},
      {"another identifier", "COM3", 5, 4661, false},
      {"an older record: identifier alone", "", 6, 4660, true},
      {"an older record of another", "", 5, 1, false},
  };
  for (const Case& c : cases) {
    ChannelCalibration cal;
    cal.port = c.port;
    cal.station = c.station;
    cal.randomId = c.id;
    EXPECT_EQ(calibrationOf(cal, m, "COM3"), c.match) << c.what;
  }
  ModuleResult unread;  // never read: no identifier, nothing matches
  unread.station = 5;
  EXPECT_FALSE(calibrationOf(ChannelCalibration{.port = "COM3", .station = 5, .randomId = 0}, unread, "COM3"));
}

// A rerun's report names the address change of the first run: the earlier
// JSON report of the same plan gives it, for the module at that label and
// station; another plan's report gives nothing.
TEST(Report, ARerunKeepsTheFirstRunsAddressChange) {
  testsupport::TempDir dir;
  ReportData first = sampleReport();
  first.modules[0].readdressed = true;
  dir.write("first.json", reportJson(first));
  ReportData rerun = sampleReport();
  ASSERT_TRUE(carryAddressChanges(dir.file("first.json"), "柜2 <A&B>", rerun.modules).ok());
  EXPECT_EQ(rerun.modules[0].readdressedBefore, "2026-12-31T09:15:02+08:00");
  EXPECT_FALSE(rerun.modules[1].readdressedBefore);
  EXPECT_EQ(writtenZh(rerun.modules[0], false), "新模块，站号 1 已于 2026-12-31T09:15:02+08:00 改为 5；配置已一致，未写入");
  // Carried on by the rerun's own report to the run after it.
  rerun.date = "2027-01-02T08:00:00+08:00";
  dir.write("second.json", reportJson(rerun));
  ReportData third = sampleReport();
  ASSERT_TRUE(carryAddressChanges(dir.file("second.json"), "柜2 <A&B>", third.modules).ok());
  EXPECT_EQ(third.modules[0].readdressedBefore, "2026-12-31T09:15:02+08:00");

  ReportData other = sampleReport();
  ASSERT_TRUE(carryAddressChanges(dir.file("first.json"), "柜3", other.modules).ok());
  EXPECT_FALSE(other.modules[0].readdressedBefore);
  dir.write("no.json", "{\"format\": \"qv64k-plan\"}");
  EXPECT_FALSE(carryAddressChanges(dir.file("no.json"), "柜2 <A&B>", other.modules).ok());
}

// A dry run gave no address, and a field of another type is none: an
// earlier report says nothing it did not confirm, and never throws.
TEST(Report, ADryRunOrAMistypedReportGivesNoAddressChange) {
  testsupport::TempDir dir;
  ReportData dry = sampleReport();
  dry.dryRun = true;
  dry.modules[0].readdressed = true;  // would be given its address, then failed a later step
  dry.modules[0].state = ModuleResult::State::Failed;
  dir.write("dry.json", reportJson(dry));
  ReportData rerun = sampleReport();
  ASSERT_TRUE(carryAddressChanges(dir.file("dry.json"), "柜2 <A&B>", rerun.modules).ok());
  EXPECT_FALSE(rerun.modules[0].readdressedBefore);

  nlohmann::json j = nlohmann::json::parse(reportJson(sampleReport()));
  j["modules"][0]["readdressed"] = "yes";
  j["modules"][1]["readdressed_before"] = 7;
  dir.write("typed.json", j.dump());
  ASSERT_TRUE(carryAddressChanges(dir.file("typed.json"), "柜2 <A&B>", rerun.modules).ok());
  EXPECT_FALSE(rerun.modules[0].readdressedBefore);
  EXPECT_FALSE(rerun.modules[1].readdressedBefore);
  j["plan"] = 3;
  dir.write("typed.json", j.dump());
  EXPECT_TRUE(carryAddressChanges(dir.file("typed.json"), "柜2 <A&B>", rerun.modules).ok());
  j["format"] = 1;
  dir.write("typed.json", j.dump());
  EXPECT_FALSE(carryAddressChanges(dir.file("typed.json"), "柜2 <A&B>", rerun.modules).ok());
}

TEST(Report, FormatByExtension) {
  EXPECT_EQ(reportFormatOf("a/b.HTML"), ReportFormat::Html);
  EXPECT_EQ(reportFormatOf("r.htm"), ReportFormat::Html);
  EXPECT_EQ(reportFormatOf("r.json"), ReportFormat::Json);
  EXPECT_EQ(reportFormatOf("r.pdf"), ReportFormat::Pdf);
  EXPECT_FALSE(reportFormatOf("r.txt"));
  EXPECT_FALSE(reportFormatOf("report"));
}

#ifdef QV64K_PDF_LIBRARY
// The PDF's text as poppler reads it back, page by page (form feeds).
std::vector<std::string> pdfPages(const ReportData& r, const std::string& layout = "") {
  testsupport::TempDir dir;
  EXPECT_TRUE(writeReport(dir.file("r.pdf"), r, false, QV64K_PDF_LIBRARY).ok());
  EXPECT_EQ(std::system(("pdftotext " + layout + " " + dir.file("r.pdf") + " " + dir.file("r.txt")).c_str()), 0);
  std::ifstream in(dir.file("r.txt"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> pages;
  for (size_t at = 0; at < text.size();) {
    const size_t ff = text.find('\f', at);
    pages.push_back(text.substr(at, ff == std::string::npos ? std::string::npos : ff - at));
    if (ff == std::string::npos) break;
    at = ff + 1;
  }
  if (!pages.empty() && pages.back().find_first_not_of(" \n") == std::string::npos) pages.pop_back();
  return pages;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The renderer library lays the blocks out: Chinese text that poppler reads
// back, the modules over more than one page, each page numbered with the
// count of pages (pdftotext reads "第 1 页，共 2 页" without its spaces).
TEST(Report, PdfComesFromTheRendererLibrary) {
  ASSERT_TRUE(checkPdf(QV64K_PDF_LIBRARY).ok());
  auto pdf = reportPdf(sampleReport(), QV64K_PDF_LIBRARY);
  ASSERT_TRUE(pdf.ok()) << modbus::describe(pdf.error());
  EXPECT_EQ(pdf->rfind("%PDF-", 0), 0u);
  const std::vector<std::string> pages = pdfPages(sampleReport(), "-layout");
  ASSERT_GE(pages.size(), 2u);
  std::string text;
  for (const std::string& p : pages) text += p;
  for (const char* want : {"调试报告", "柜2-槽4", "CH3: fault in 3 of 3 readings", "校准记录", "技术员（调试）", "客户（验收）",
                           "判定标准", "CH1-16: 10.0..50.0"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string tight = pages[i];
    std::erase(tight, ' ');
    EXPECT_NE(tight.find("第" + std::to_string(i + 1) + "页，共" + std::to_string(pages.size()) + "页"), std::string::npos)
        << "page " << i + 1 << ":\n" << pages[i];
  }
}

// Seven modules' cards over several pages: each card (its heading, the
// channel table down to CH16, its checks) on one page, never split.
TEST(Report, PdfKeepsEachModulesCardOnOnePage) {
  ReportData d = sampleReport();
  d.modules.clear();
  for (int i = 0; i < 7; ++i) {
    ModuleResult m = seen(5, all16());
    m.label = "柜" + std::to_string(i + 1);
    m.station = 10 + i;
    m.state = ModuleResult::State::Passed;
    m.configured = true;
    PlanModule pm;
    pm.checks.range = Range{100, 500};
    m.checks = checkModule(pm, m);
    d.modules.push_back(m);
  }
  const std::vector<std::string> pages = pdfPages(d);
  ASSERT_GE(pages.size(), 3u);
  size_t cards = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    const size_t headings = occurrences(pages[i], "）：通过");
    EXPECT_EQ(headings, occurrences(pages[i], "CH16")) << "page " << i + 1 << ":\n" << pages[i];
    EXPECT_EQ(headings, occurrences(pages[i], "没有通道在其他通道变化时保持不变")) << "page " << i + 1;
    cards += headings;
  }
  EXPECT_EQ(cards, 7u);
}

// A label with a right-to-left override (U+202E) or an isolate's end turns
// nothing outside it: the heading's station and result, and the plan's
// line, read in order.
TEST(Report, ABidiControlInALabelReordersNothingAroundIt) {
  ReportData d = sampleReport();
  d.planName = "P\u202E计划";
  d.dryRun = true;
  d.modules.resize(1);
  d.modules[0].label = "L\u2069\u202Eab";
  const std::vector<std::string> pages = pdfPages(d);
  ASSERT_FALSE(pages.empty());
  std::string text;
  for (const std::string& p : pages) text += p;
  EXPECT_NE(text.find("（站号 5）：预演（未写入）"), std::string::npos) << text.substr(0, 800);
  EXPECT_NE(text.find("（预演，未写入）"), std::string::npos) << text.substr(0, 800);
  const std::string h = reportHtml(d);
  EXPECT_NE(h.find("<h2><bdi>L\u202Eab</bdi>（站号 5）"), std::string::npos);
  EXPECT_NE(h.find("<td>方案</td><td><bdi>P\u202E计划</bdi>"), std::string::npos);
}
#endif

// Without the renderer the error names the library, and no file is left.
TEST(Report, AMissingRendererIsNamed) {
  testsupport::TempDir dir;
  dir.write("not-a-library.so", "text");
  for (const std::string& lib : {dir.file("absent/libqv64k-pdf.so"), dir.file("not-a-library.so")}) {
    SCOPED_TRACE(lib);
    const auto check = checkPdf(lib);
    ASSERT_FALSE(check.ok());
#ifdef QV64K_PDF_LIBRARY
    EXPECT_EQ(check.status(), modbus::Status::FileError);
    EXPECT_NE(check.error().message.find("the PDF renderer " + lib + " cannot be loaded"), std::string::npos)
        << check.error().message;
#endif
    const auto w = writeReport(dir.file("r.pdf"), sampleReport(), false, lib);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.status(), modbus::Status::FileError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.pdf")));
  }
}

}  // namespace
