#include "modbus/Result.h"

#include <cstdio>

namespace modbus {

const char* statusText(Status s) {
  switch (s) {
    case Status::Ok: return "ok";
    case Status::BadInput: return "bad input";
    case Status::NoAnswer: return "no answer";
    case Status::BadCrc: return "bad CRC";
    case Status::WrongStation: return "reply from the wrong station";
    case Status::WrongFunction: return "reply with the wrong function";
    case Status::BadLength: return "reply of the wrong length";
    case Status::Exception: return "exception";
    case Status::PortError: return "port error";
    case Status::ReadBackDiffers: return "read-back differs";
    case Status::FileError: return "file error";
  }
  return "unknown status";
}

const char* exceptionText(int code) {
  switch (code) {
    case 0x01: return "illegal function";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    case 0x05: return "acknowledge";
    case 0x06: return "server device busy";
    case 0x08: return "memory parity error";
    case 0x0A: return "gateway path unavailable";
    case 0x0B: return "gateway target device failed to respond";
    default: return "unknown";
  }
}

std::string describe(const Error& e) {
  std::string out = statusText(e.status);
  if (e.status == Status::Exception) {
    char code[8];
    std::snprintf(code, sizeof code, "%02X", e.exceptionCode & 0xFF);
    out += std::string(" ") + code + " (" + exceptionText(e.exceptionCode) + ")";
  }
  if (!e.doing.empty()) out += " " + e.doing;
  if (!e.message.empty()) {
    out += ": ";
    for (char c : e.message) out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

}  // namespace modbus
