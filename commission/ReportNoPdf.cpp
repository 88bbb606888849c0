// Builds without a PDF library (the Windows build): HTML and JSON only.
#include "commission/Report.h"

namespace commission {

modbus::Result<void> checkPdf(const std::string&) {
  return modbus::makeError(modbus::Status::BadInput, "this build writes no PDF; name it .html or .json");
}

modbus::Result<std::string> reportPdf(const ReportData&, const std::string&) {
  return modbus::makeError(modbus::Status::FileError, "this build writes no PDF; name the report .html or .json");
}

}  // namespace commission
