#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commission/Calibration.h"
#include "commission/Commission.h"
#include "modbus/Framing.h"
#include "modbus/Result.h"
#include "texts/Catalogue.h"

// The report of a rack: made from results as data, written as HTML (one
// self-contained file that prints on A4), JSON, or PDF where the build has
// a PDF renderer.
namespace commission {

struct ReportData {
  enum class Kind { Commissioning, State } kind = Kind::Commissioning;
  std::string planName;  // empty for a report of the present state
  std::string date;      // ISO 8601 with offset
  std::string port;
  modbus::LineSettings line;
  bool dryRun = false;
  std::vector<ModuleResult> modules;
  std::vector<ChannelCalibration> calibrations;
  // The language of every word of the HTML and the PDF; the JSON is data and
  // the same in both.
  texts::Language language = texts::Language::Chinese;
};

// A check's detail and criterion in `lang` (the JSON has them in English).
const std::string& checkDetail(const CheckResult& c, texts::Language lang);
const std::string& checkCriterion(const CheckResult& c, texts::Language lang);

// The unit of a sensor type's readings: "°C", "Ω" (RES), "mV" (+-100mV).
const char* unitOf(uint16_t typeCode);
// "passed", "failed", "not reached".
const char* stateName(ModuleResult::State s);
// The report's JSON format; 2: identity.firmware "1.00", bus.baud a number,
// "settings" with each setting's state in place of "written", checks with
// their criterion.
inline constexpr int kReportJsonVersion = 2;

// A user's text (label, plan name, port) shown in a report: line breaks
// made spaces and isolate controls taken out, so that it stays one unit.
std::string userText(const std::string& s);
// userText wrapped in FSI .. PDI: a bidi control in a label (U+202E)
// reorders nothing outside it (the PDF; HTML uses <bdi>).
std::string isolated(const std::string& s);

// The label a report shows: a station without one ("站号 5" in the data) as
// "station 5" in the language of the report.
std::string labelOf(const ModuleResult& m, texts::Language l);
// "柜2-槽3（站号 5）", or "站号 5" alone for a station without a label;
// the label isolated.
std::string headingOf(const ModuleResult& m, texts::Language l);
// A word as four hex digits: "0100".
std::string hex4(uint16_t v);
// What was written, as HTML and PDF say it: "已写入并回读 3 项设置",
// "已写入 2 项，已恢复原值 1 项", with the first run's address change.
std::string writtenText(const ModuleResult& m, bool dryRun, texts::Language l);
std::string writtenZh(const ModuleResult& m, bool dryRun);
// A write stopped part-way: each setting, "CH1 type：PT100 → K，已恢复原值";
// empty when none was put back or left.
std::vector<std::string> settingLines(const ModuleResult& m, texts::Language l);
// What each check asks, as the report prints it: {check, criterion}.
std::vector<std::pair<std::string, std::string>> criteriaOf(texts::Language l);
// Whether a calibration of the record is one of this module: the same
// random identifier, and (records that name them) the same port and station.
bool calibrationOf(const ChannelCalibration& c, const ModuleResult& m, const std::string& port);
// A calibration's result as the report says it: "合格", "未进行", ...
std::string calibrationResultText(const std::string& result, texts::Language l);
// The label of the report's module a calibration belongs to; empty for none.
std::string calibrationModule(const ReportData& r, const ChannelCalibration& c);
// An earlier JSON report of the same plan (the one a rerun replaces): the
// modules (by label and station) it gave their address, or carried from a
// run before, kept as `readdressedBefore` (that report's date) in `modules`
// that did not get it in this run. Another plan's report changes nothing.
// Errors: FileError (unreadable, no report).
inline constexpr size_t kMaxEarlierReportBytes = 16 * 1024 * 1024;
modbus::Result<void> carryAddressChanges(const std::string& earlierJson, const std::string& planName,
                                         std::vector<ModuleResult>& modules);
// "通过", "未通过", "未进行"; a passed dry run is "预演（未写入）".
std::string resultText(const ModuleResult& m, bool dryRun, texts::Language l);
// The summary's note on a module: the failed step and why, or the failed checks.
std::string summaryNote(const ModuleResult& m, texts::Language l);
// An error as a report in `l` says it (modbus::describe, describeChinese).
std::string describeIn(const modbus::Error& e, texts::Language l);
// A module's parity code as a report in `l` says it: "no parity", "无校验".
std::string parityOfCode(uint16_t code, texts::Language l);
// The error a module stopped at, as a report in `l` says it; empty without one.
std::string errorText(const ModuleResult& m, texts::Language l);


// One module's outcome as JSON, the same in the report and in commission
// --json: result ("dry run" for a dry run that passed), the step and error
// it stopped at, each setting with its state, the checks.
nlohmann::ordered_json outcomeJson(const ModuleResult& m, bool dryRun);
std::string reportJson(const ReportData& r);
// A calibration's mean reading for the report: "—" without readings, "故障"
// when one was a sensor fault.
std::string meanText(const std::vector<int>& tenths, texts::Language l);
std::string reportHtml(const ReportData& r);

// PDF comes from a renderer library opened when one is written: `library`,
// or with an empty one libqv64k-pdf.so beside the program (PdfLibrary.h).
// Whether it can be: Errors: FileError (the library is missing or does not
// load, the message names it), BadInput (a build without PDF).
modbus::Result<void> checkPdf(const std::string& library);
// The PDF's bytes. Errors: FileError (no renderer, cairo failed; no PDF in
// this build).
modbus::Result<std::string> reportPdf(const ReportData& r, const std::string& library);

// By the extension of `path`: ".html"/".htm", ".json", ".pdf", each written
// whole (module::writeWholeFile); an existing file only with `overwrite`.
// Errors: BadInput for another extension (checked by reportFormatOf before
// any work), FileError.
enum class ReportFormat { Html, Json, Pdf };
std::optional<ReportFormat> reportFormatOf(const std::string& path);
modbus::Result<void> writeReport(const std::string& path, const ReportData& r, bool overwrite,
                                 const std::string& pdfLibrary = {});

}  // namespace commission
