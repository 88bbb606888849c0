// Builds without a PDF library (the Windows build): HTML and JSON only.
#include "commission/Report.h"

namespace commission {

bool pdfAvailable() { return false; }

modbus::Result<void> writePdf(const std::string& path, const ReportData&) {
  return modbus::makeError(modbus::Status::FileError, path + ": this build writes no PDF; name the report .html or .json");
}

}  // namespace commission
