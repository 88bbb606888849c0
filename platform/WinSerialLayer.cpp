#include "platform/WinSerialLayer.h"
#include "platform/SerialLayer.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwctype>

namespace platform {

namespace {

// Indexed by the library's speed code.
constexpr int kSpeeds[20] = {50,   75,   110,  134,  150,   300,   600,   1200,   1800,   2400,
                             4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// Parity codes of the mode value.
constexpr int kParityNone = 0, kParityOdd = 8, kParityEven = 24, kParityMark = 40, kParitySpace = 56;

// Flow-control mask: 1 CTS, 2 RTS handshake, 4 Xon/Xoff on output, 8 on input.
constexpr int kFlowCts = 0x01, kFlowRts = 0x02, kFlowXon = 0x04, kFlowXoff = 0x08;

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Errors by which a driver says its device went away (USB adapter pulled).
bool isGone(DWORD e) {
  switch (e) {
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

// One named object per device, existing while a copy of our programs has the
// device open. Mutex names allow no backslash after the namespace.
HANDLE takeDeviceLock(const std::wstring& device) {
  std::wstring name = L"Local\\qv64k-serial-";
  for (wchar_t c : device) name += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towupper(c));
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  if (m && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    SetLastError(ERROR_SHARING_VIOLATION);
    return nullptr;
  }
  return m;
}

void applyLines(DCB& dcb, bool dtr, bool rts, bool rtsHandshake) {
  dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fRtsControl = rtsHandshake ? RTS_CONTROL_HANDSHAKE : (rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
}

}  // namespace

int WinSerialLayer::speedOfCode(int baudCode) {
  if (baudCode < 0 || baudCode >= static_cast<int>(std::size(kSpeeds))) return -1;
  return kSpeeds[baudCode];
}

WinSerialLayer::WinSerialLayer(PortSettings& ports, const std::string&) : settings_(ports) {}

WinSerialLayer::~WinSerialLayer() {
  for (int n = PortResolver::kFirstPort; n <= PortResolver::kLastPort; ++n)
    if (ports_[n].handle) sio_close(n);
}

WinSerialLayer::Port* WinSerialLayer::openPort(int port) {
  if (port < PortResolver::kFirstPort || port > PortResolver::kLastPort) return nullptr;
  Port& p = ports_[port];
  return p.handle ? &p : nullptr;
}

const WinSerialLayer::Port* WinSerialLayer::openPort(int port) const {
  return const_cast<WinSerialLayer*>(this)->openPort(port);
}

int WinSerialLayer::failWith(int code) {
  lastError_ = GetLastError();
  return code;
}

std::string WinSerialLayer::devicePath(int port) const {
  if (port < PortResolver::kFirstPort || port > PortResolver::kLastPort) return {};
  std::string named = trimmedEntry(settings_, port);
  if (!named.empty()) {
    // "COM12" as Windows names it; anything else is a path used as it is.
    if ((named.size() > 3 && _strnicmp(named.c_str(), "COM", 3) == 0 &&
         named.find_first_not_of("0123456789", 3) == std::string::npos))
      return "\\\\.\\" + named;
    return named;
  }
  // The \\.\ form is needed from COM10 on and harmless below.
  return "\\\\.\\COM" + std::to_string(port);
}

std::vector<PortMapping> WinSerialLayer::mapping() const {
  std::vector<PortMapping> out;
  for (int n = PortResolver::kFirstPort; n <= PortResolver::kLastPort; ++n) {
    const std::string named = trimmedEntry(settings_, n);
    if (!named.empty()) {
      out.push_back({n, devicePath(n), true});
      continue;
    }
    wchar_t target[1024];
    const std::wstring name = L"COM" + std::to_wstring(n);
    if (QueryDosDeviceW(name.c_str(), target, static_cast<DWORD>(std::size(target))) != 0)
      out.push_back({n, narrow(target), false});
  }
  return out;
}

std::string WinSerialLayer::openDevice(int port) const {
  const Port* p = openPort(port);
  return p ? p->device : std::string();
}

int WinSerialLayer::applyTimeouts(Port& p, unsigned long readWaitMs) {
  COMMTIMEOUTS t{};
  // MAXDWORD with both read totals 0: ReadFile returns at once with what
  // waits. MAXDWORD, MAXDWORD and a total: it returns as soon as a byte
  // has come, at the latest after the total.
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = readWaitMs > 0 ? MAXDWORD : 0;
  t.ReadTotalTimeoutConstant = readWaitMs;
  t.WriteTotalTimeoutMultiplier = 0;
  // 0 would mean no time-out at all; the shortest real one is 1 ms.
  t.WriteTotalTimeoutConstant = static_cast<DWORD>(p.writeTimeoutMs > 0 ? p.writeTimeoutMs : 1);
  return SetCommTimeouts(H(p.handle), &t) ? 0 : failWith(kErrSetup);
}

int WinSerialLayer::sio_open(int port) {
  if (port < PortResolver::kFirstPort || port > PortResolver::kLastPort) return kErrNotOpen;
  if (ports_[port].handle) return kErrBusy;
  const std::string device = devicePath(port);
  const std::wstring wide = widen(device);
  if (wide.empty()) return kErrNoDevice;

  HANDLE lock = takeDeviceLock(wide);
  if (!lock) return failWith(kErrBusy);
  // No sharing: the system refuses a second open, by this or another program.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = GetLastError();
    CloseHandle(lock);
    switch (lastError_) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_BAD_NETPATH:
      case ERROR_INVALID_NAME:
        return kErrNoDevice;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
      case ERROR_BUSY:
        return kErrBusy;
      default:
        return kErrOpen;
    }
  }

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {  // not a serial port (a plain file, a pipe...)
    lastError_ = GetLastError();
    CloseHandle(h);
    CloseHandle(lock);
    return kErrOpen;
  }
  // Raw 8N1 with no flow control, DTR and RTS on, as a freshly opened line.
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.Parity = NOPARITY;
  dcb.ByteSize = 8;
  dcb.StopBits = ONESTOPBIT;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  applyLines(dcb, true, true, false);
  Port& p = ports_[port];
  p = Port{};
  p.handle = h;
  p.lock = lock;
  p.device = device;
  if (!SetCommState(h, &dcb) || applyTimeouts(p) != 0) {
    lastError_ = GetLastError();
    CloseHandle(h);
    CloseHandle(lock);
    p = Port{};
    return kErrSetup;
  }
  // Start empty, as a freshly opened port does elsewhere.
  PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  p.baud = dcb.BaudRate > 0 && dcb.BaudRate < 100'000'000 ? static_cast<int>(dcb.BaudRate) : 0;
  return 0;
}

int WinSerialLayer::sio_close(int port) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  // What was not sent by now is not wanted; CloseHandle would wait for it.
  PurgeComm(H(p->handle), PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
  CloseHandle(H(p->handle));
  CloseHandle(H(p->lock));
  *p = Port{};
  return 0;
}

int WinSerialLayer::sio_ioctl(int port, int baudCode, int mode) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  const int bps = speedOfCode(baudCode);
  if (bps < 0 || (mode & ~(kParityMask | kDataBitsMask | kStopBitsMask)) != 0) return kErrParam;

  BYTE parity = NOPARITY;
  switch (mode & kParityMask) {
    case kParityNone: parity = NOPARITY; break;
    case kParityOdd: parity = ODDPARITY; break;
    case kParityEven: parity = EVENPARITY; break;
    case kParityMark: parity = MARKPARITY; break;
    case kParitySpace: parity = SPACEPARITY; break;
    default: return kErrParam;
  }

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(H(p->handle), &dcb)) return failWith(isGone(GetLastError()) ? kErrHangUp : kErrIo);
  dcb.BaudRate = static_cast<DWORD>(bps);
  dcb.ByteSize = static_cast<BYTE>(5 + (mode & kDataBitsMask));
  dcb.Parity = parity;
  dcb.fParity = parity != NOPARITY;
  dcb.StopBits = (mode & kStopBitsMask) ? TWOSTOPBITS : ONESTOPBIT;
  // The DCB would otherwise bring DTR and RTS back on.
  applyLines(dcb, p->dtr, p->rts, p->rtsHandshake);
  if (!SetCommState(H(p->handle), &dcb)) return failWith(kErrSetup);

  // A driver may round the speed: check what it took.
  DCB now{};
  now.DCBlength = sizeof now;
  if (!GetCommState(H(p->handle), &now)) return failWith(kErrIo);
  const long long actual = now.BaudRate;
  if (actual <= 0 || std::llabs(actual - bps) * 50 > bps) return kErrSetup;  // over 2% off
  p->baud = bps;
  return 0;
}

int WinSerialLayer::sio_flowctrl(int port, int mask) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (mask & ~(kFlowCts | kFlowRts | kFlowXon | kFlowXoff)) return kErrParam;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(H(p->handle), &dcb)) return failWith(isGone(GetLastError()) ? kErrHangUp : kErrIo);
  dcb.fOutxCtsFlow = (mask & kFlowCts) ? TRUE : FALSE;
  dcb.fOutX = (mask & kFlowXon) ? TRUE : FALSE;
  dcb.fInX = (mask & kFlowXoff) ? TRUE : FALSE;
  const bool handshake = (mask & kFlowRts) != 0;
  applyLines(dcb, p->dtr, p->rts, handshake);
  if (!SetCommState(H(p->handle), &dcb)) return failWith(kErrSetup);
  p->rtsHandshake = handshake;
  return 0;
}

int WinSerialLayer::sio_DTR(int port, int state) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  p->dtr = state != 0;
  if (EscapeCommFunction(H(p->handle), state ? SETDTR : CLRDTR)) return 0;
  lastError_ = GetLastError();
  // A line the device lacks (a pty under Wine answers ERROR_NOT_SUPPORTED) is
  // nothing to set, as on Linux.
  if (lastError_ == ERROR_NOT_SUPPORTED || lastError_ == ERROR_INVALID_FUNCTION) return 0;
  return isGone(lastError_) ? kErrHangUp : kErrIo;
}

int WinSerialLayer::sio_RTS(int port, int state) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  p->rts = state != 0;
  if (EscapeCommFunction(H(p->handle), state ? SETRTS : CLRRTS)) return 0;
  lastError_ = GetLastError();
  if (lastError_ == ERROR_NOT_SUPPORTED || lastError_ == ERROR_INVALID_FUNCTION) return 0;
  return isGone(lastError_) ? kErrHangUp : kErrIo;
}

int WinSerialLayer::sio_getbaud(int port) {
  const Port* p = openPort(port);
  return p ? p->baud : kErrNotOpen;
}

int WinSerialLayer::sio_read(int port, uint8_t* buf, int len) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (len < 0 || (len > 0 && !buf)) return kErrParam;
  if (len == 0) return 0;
  int held = 0;
  if (p->held >= 0) {
    buf[0] = static_cast<uint8_t>(p->held);
    p->held = -1;
    held = 1;
    if (len == 1) return 1;
  }
  DWORD got = 0;
  if (ReadFile(H(p->handle), buf + held, static_cast<DWORD>(len - held), &got, nullptr))
    return held + static_cast<int>(got);
  // The byte in hand first; the failure shows again at the next read.
  if (held) return held;
  lastError_ = GetLastError();
  // A line error (framing, overrun) stops the port until it is cleared; the
  // bytes are lost either way, the port is not.
  if (lastError_ == ERROR_OPERATION_ABORTED) {
    DWORD errors = 0;
    if (ClearCommError(H(p->handle), &errors, nullptr)) return 0;
  }
  return isGone(lastError_) ? kErrHangUp : kErrIo;
}

int WinSerialLayer::sio_waitInput(int port, int64_t timeoutUs) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (p->held >= 0) return 1;
  COMSTAT st{};
  DWORD errors = 0;
  // Whatever keeps the driver from answering is for the read to report.
  if (!ClearCommError(H(p->handle), &errors, &st) || st.cbInQue > 0) return 1;
  const DWORD ms = static_cast<DWORD>(std::clamp<int64_t>((timeoutUs + 999) / 1000, 0, 1'000'000));
  if (ms == 0) return 0;
  // A read of one byte that the driver ends at its first byte or the time-out:
  // the thread sleeps in the driver, and the byte is kept for sio_read.
  if (applyTimeouts(*p, ms) != 0) {
    // A driver that refuses the time-outs still lets the time pass: the
    // caller's wait must not turn into a spin.
    Sleep(ms);
    return 0;
  }
  uint8_t b = 0;
  DWORD got = 0;
  const BOOL ok = ReadFile(H(p->handle), &b, 1, &got, nullptr);
  const DWORD e = ok ? 0 : GetLastError();
  applyTimeouts(*p);
  if (ok && got == 1) {
    p->held = b;
    return 1;
  }
  if (ok) return 0;
  // A line error (framing, overrun) ends the read: cleared, the wait is over
  // early; a device that went away is reported by the read.
  if (e == ERROR_OPERATION_ABORTED && ClearCommError(H(p->handle), &errors, nullptr)) return 0;
  return 1;
}

int WinSerialLayer::sio_write(int port, const uint8_t* buf, int len) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (len < 0 || (len > 0 && !buf)) return kErrParam;
  if (len == 0) return 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(p->writeTimeoutMs);
  DWORD done = 0;
  // The driver ends the write at the total write time-out set by applyTimeouts.
  const BOOL ok = WriteFile(H(p->handle), buf, static_cast<DWORD>(len), &done, nullptr);
  if (!ok) {
    lastError_ = GetLastError();
    if (lastError_ != ERROR_TIMEOUT && lastError_ != ERROR_SEM_TIMEOUT) {
      PurgeComm(H(p->handle), PURGE_TXABORT | PURGE_TXCLEAR);
      return isGone(lastError_) ? kErrHangUp : kErrIo;
    }
  }
  // Accepted is not sent (a USB adapter takes bytes long before they leave):
  // wait, by the same deadline, until the driver's output queue is empty,
  // sleeping about as long as the queued bytes take on the line.
  DWORD queued = 0;
  for (;;) {
    COMSTAT st{};
    DWORD errors = 0;
    if (!ClearCommError(H(p->handle), &errors, &st)) break;
    queued = st.cbOutQue;
    if (queued == 0) break;
    const int left = msLeft(deadline);
    if (left == 0) break;
    const long long lineMs = p->baud > 0 ? 10LL * queued * 1000 / p->baud : 1;
    Sleep(static_cast<DWORD>(std::clamp<long long>(lineMs, 1, left)));
  }
  if (static_cast<int>(done) < len || queued > 0) {
    // Time is up: drop what is left rather than let it go out late.
    PurgeComm(H(p->handle), PURGE_TXABORT | PURGE_TXCLEAR);
    done -= std::min(done, queued);
  }
  return static_cast<int>(done);
}

int WinSerialLayer::sio_SetWriteTimeouts(int port, int totalTimeoutMs) {
  Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (totalTimeoutMs < 0) return kErrParam;
  const int before = p->writeTimeoutMs;
  p->writeTimeoutMs = totalTimeoutMs;
  if (applyTimeouts(*p) != 0) {
    p->writeTimeoutMs = before;
    return kErrSetup;
  }
  return 0;
}

int WinSerialLayer::sio_GetWriteTimeouts(int port, int* totalTimeoutMs) {
  const Port* p = openPort(port);
  if (!p) return kErrNotOpen;
  if (!totalTimeoutMs) return kErrParam;
  *totalTimeoutMs = p->writeTimeoutMs;
  return 0;
}

}  // namespace platform
