#pragma once
#include <string>
#include <utility>
#include <variant>

// The one shape of errors in modbus/, module/ and the programs on them:
// a Status, the Modbus exception code where there is one, and a message that
// names what was wrong. describe() turns it into the line the user sees.
namespace modbus {

enum class Status {
  Ok,
  BadInput,         // an argument or a value out of range; nothing was sent
  NoAnswer,         // nothing came back within the response time-out
  BadCrc,           // bytes came back but form no frame with a valid CRC
  WrongStation,     // a valid frame from another station
  WrongFunction,    // a valid frame with another function code
  BadLength,        // a valid frame whose count, address or value does not match the request
  Exception,        // the module refused the request with an exception code
  PortError,        // the port cannot be opened, is busy, or failed (device gone)
  ReadBackDiffers,  // written, but the registers read back differ
  FileError,        // a file cannot be read or written, or its contents are bad
};
// The last status above; its words are in modbus/ErrorTexts.h, which counts on it.
inline constexpr Status kLastStatus = Status::FileError;

struct Error {
  Status status = Status::Ok;
  int exceptionCode = 0;  // Status::Exception only: the Modbus exception code
  std::string message;    // what was wrong, without the status text
  std::string doing = {};  // what was asked, "reading the sensor types, registers 220..235"; may be empty
};

// Short lower-case name of a status ("no answer", "bad CRC").
const char* statusText(Status s);
// Name of a Modbus exception code ("illegal data address"); "unknown" past 0x0B.
const char* exceptionText(int code);
// The one line shown to the user: "exception 02 (illegal data address)
// reading the sensor types, registers 220..235: station 1, function 03" or
// "no answer: station 5 after 3 attempts". Never contains a line break.
std::string describe(const Error& e);
// The same line in Chinese, for the windows, with every figure of it kept
// (station, ms, bytes, port, exception code, paths): "无应答: 站 7 在 139 ms
// 内没有回复". Parts of a message it has no words for are kept as they are.
std::string describeChinese(const Error& e);
// Chinese name of a status and of a Modbus exception code ("非法数据地址").
const char* statusTextChinese(Status s);
const char* exceptionTextChinese(int code);

inline Error makeError(Status s, std::string message, int exceptionCode = 0) {
  return Error{s, exceptionCode, std::move(message)};
}

// A value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Only when !ok().
  const Error& error() const { return std::get<1>(v_); }
  Status status() const { return ok() ? Status::Ok : error().status; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}
  bool ok() const { return error_.status == Status::Ok; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  Status status() const { return error_.status; }

 private:
  Error error_;
};

inline Result<void> success() { return {}; }

}  // namespace modbus
