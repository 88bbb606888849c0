#pragma once
#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/RtuParser.h"
#include "sim/VirtualModule.h"

namespace hardening {

// A pseudo-terminal that stands in for a USB adapter: the test holds the
// master side (the device), the tool opens the slave through a symlink. A
// second descriptor of the slave stays with the device, so the tool's own
// close does not hang the line up and FIONREAD shows what waits for the tool.
// Closing the master is pulling the adapter: the slave node goes away. The
// device's slave descriptor is kept (hung up) until the device is destroyed,
// so the pty number is not handed to another process while the link, or a
// path the tool remembers, still names it: opening there keeps failing.
class PtyDevice {
 public:
  // Ceiling of the waits below, which end with their event: the kernel hands
  // pty bytes over from a worker that a loaded machine can hold up.
  static constexpr std::chrono::milliseconds kWait{10000};
  // `linkPath` empty: no link. An existing link there is re-pointed.
  static std::unique_ptr<PtyDevice> create(const std::string& linkPath, std::string& error);
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  bool plugged() const { return master_ >= 0; }

  // Pulls the adapter: the master closed, the line hung up.
  void unplug();
  // Writes all of `bytes` to the line (bounded wait when the line is full).
  bool write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit = kWait);
  // Waits until `n` bytes have come from the tool and returns them.
  std::vector<uint8_t> read(size_t n, std::chrono::milliseconds limit = kWait);
  // Bytes written by the device that the tool has not read yet.
  int waitingForTool() const;
  // Waits until exactly `n` bytes wait for the tool; false after `limit`.
  bool waitWaiting(int n, std::chrono::milliseconds limit = kWait) const;

 private:
  PtyDevice() = default;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string linkPath_;
};

// The virtual module's register model answering on a PtyDevice from the Qt
// event loop (real time): requests are parsed as they come, answered when
// the tool's line speed matches the module's, as the module on a pty does.
class AnsweringModule {
 public:
  AnsweringModule(PtyDevice& device, sim::ModuleSettings settings = {});
  ~AnsweringModule();
  int requests() const { return requests_; }
  int replies() const { return replies_; }

 private:
  void onReadable();
  PtyDevice& device_;
  sim::VirtualModule module_;
  sim::RtuParser parser_;
  std::unique_ptr<QSocketNotifier> notifier_;
  int requests_ = 0;
  int replies_ = 0;
};

// CPU time of this process (all threads) in ms.
double ProcessCpuMs();
// Resident set size of this process in kB (VmRSS).
long ResidentKb();

}  // namespace hardening
