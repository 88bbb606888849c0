#pragma once
#include <optional>
#include <string>
#include <vector>

#include "commission/Calibration.h"
#include "commission/Commission.h"
#include "modbus/Framing.h"
#include "modbus/Result.h"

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
};

// The unit of a sensor type's readings: "°C", "Ω" (RES), "mV" (+-100mV).
const char* unitOf(uint16_t typeCode);
// "passed", "failed", "not reached".
const char* stateName(ModuleResult::State s);

// "柜2-槽3（站号 5）", or "站号 5" alone for a station without a label.
std::string headingOf(const ModuleResult& m);
// A word as four hex digits: "0100".
std::string hex4(uint16_t v);
// "通过", "未通过", "未进行"; a passed dry run is "预演（未写入）".
std::string resultZh(const ModuleResult& m, bool dryRun);
// The summary's note on a module: the failed step and why, or the failed checks.
std::string summaryNoteZh(const ModuleResult& m);

std::string reportJson(const ReportData& r);
// A calibration's mean reading for the report: "—" without readings, "故障"
// when one was a sensor fault.
std::string meanText(const std::vector<int>& tenths);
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
