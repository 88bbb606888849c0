// Builds without a PDF library (the Windows build): HTML and JSON only.
#include "commission/Report.h"

namespace commission {

bool pdfAvailable() { return false; }

modbus::Result<std::string> reportPdf(const ReportData&) {
  return modbus::makeError(modbus::Status::FileError, "this build writes no PDF; name the report .html or .json");
}

}  // namespace commission
