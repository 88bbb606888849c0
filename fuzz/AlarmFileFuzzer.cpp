// The alarm file reader on any bytes: it never crashes, a refusal is one
// line naming the file, and what it accepts is written and read back the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "alarm/AlarmFile.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  alarms::AlarmFileProblem problem;
  auto r = alarms::parseAlarmFile(text, "f.json", &problem);
  if (!r) {
    FUZZ_CHECK(r.error().status == modbus::Status::FileError);
    FUZZ_CHECK(r.error().message.find('\n') == std::string::npos);
    FUZZ_CHECK(r.error().message.rfind("f.json: ", 0) == 0);
    return 0;
  }
  auto again = alarms::parseAlarmFile(alarms::alarmFileText(*r), "out.json");
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *r);
  return 0;
}
