#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/LineSettings.h"
#include "sim/Termios2.h"

namespace sim {

// `what`, then errno's text.
std::string sysError(const std::string& what);

// Where the module's line ends: a pseudo-terminal or a real serial device.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // Non-blocking descriptor to read requests from and write replies to.
  virtual int fd() const = 0;
  // The settings at the far end when they can be seen (pty); nullopt when the
  // line itself enforces them (a real device).
  virtual std::optional<PeerLine> peerLine() = 0;
  // Puts the module's own line settings into effect.
  virtual bool apply(const CommSettings& c, std::string& error) = 0;
  virtual std::string describe() const = 0;
  // A real line sends at its own speed: replies are written whole.
  virtual bool selfPaced() const { return false; }
  // A listening endpoint (TCP): the descriptor on which a client waits to be
  // taken, -1 for none; fd() is then -1 while no client is there.
  virtual int listenFd() const { return -1; }
  // Takes the waiting client; false when that failed (the loop goes on).
  virtual bool accept(std::string& /*note*/) { return false; }
  // The far end closed the line: true when the endpoint waits for the next
  // client instead (the loop goes on), with a note for the log.
  virtual bool peerClosed(std::string& /*note*/) { return false; }
  // Bytes of the line; the system's read/write on fd() unless the endpoint
  // translates. Negative with errno as read(2)/write(2).
  virtual long read(uint8_t* buf, size_t len);
  virtual long write(const uint8_t* buf, size_t len);
};

// A pty: the module holds the master and also keeps a descriptor of the slave
// open, so the tool can close and reopen the port without a hang-up.
class PtyEndpoint final : public Endpoint {
 public:
  // `linkPath` empty: no link. An existing symlink there is replaced.
  static std::unique_ptr<PtyEndpoint> create(const std::string& linkPath, std::string& error);
  ~PtyEndpoint() override;
  int fd() const override { return master_; }
  std::optional<PeerLine> peerLine() override;
  bool apply(const CommSettings&, std::string&) override { return true; }
  std::string describe() const override;
  const std::string& slavePath() const { return slavePath_; }
  const std::string& linkPath() const { return linkPath_; }

 private:
  PtyEndpoint() = default;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string linkPath_;
};

// A real serial device, set up with the module's speed, stop bits and parity.
class DeviceEndpoint final : public Endpoint {
 public:
  static std::unique_ptr<DeviceEndpoint> open(const std::string& path, const CommSettings& c,
                                              std::string& error);
  ~DeviceEndpoint() override;
  int fd() const override { return fd_; }
  std::optional<PeerLine> peerLine() override { return std::nullopt; }
  bool apply(const CommSettings& c, std::string& error) override;
  std::string describe() const override { return path_; }
  bool selfPaced() const override { return true; }

 private:
  DeviceEndpoint() = default;
  int fd_ = -1;
  std::string path_;
};

// Do the far end's speed, stop bits and parity match the module's? (On a pty
// parity is seen as PeerLine says.) A module set to 1.5 stop bits accepts a
// peer with 2 (what a PC offers instead).
bool lineMatches(const PeerLine& peer, const CommSettings& c);

}  // namespace sim
