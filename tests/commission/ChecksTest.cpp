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
  ok.config->channels[3].typeCode = SensorTypes::RES;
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
  EXPECT_NE(h.find("签名"), std::string::npos);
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
// The renderer library lays the blocks out: Chinese text that poppler reads
// back, the modules over more than one page, each page numbered (pdftotext
// reads "第 1 页" without its spaces).
TEST(Report, PdfComesFromTheRendererLibrary) {
  ASSERT_TRUE(checkPdf(QV64K_PDF_LIBRARY).ok());
  auto pdf = reportPdf(sampleReport(), QV64K_PDF_LIBRARY);
  ASSERT_TRUE(pdf.ok()) << modbus::describe(pdf.error());
  EXPECT_EQ(pdf->rfind("%PDF-", 0), 0u);
  testsupport::TempDir dir;
  ASSERT_TRUE(writeReport(dir.file("r.pdf"), sampleReport(), false, QV64K_PDF_LIBRARY).ok());
  ASSERT_EQ(std::system(("pdftotext -layout " + dir.file("r.pdf") + " " + dir.file("r.txt")).c_str()), 0);
  std::ifstream in(dir.file("r.txt"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* want : {"调试报告", "柜2-槽4", "CH3: fault in 3 of 3 readings", "校准记录", "技术员", "第1页", "第2页"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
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
