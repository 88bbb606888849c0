#include "cli/PortFinder.h"

#include <memory>
#include <mutex>
#include <thread>

#include "codec/RegisterMap.h"
#include "module/ModuleMap.h"

namespace cli {

const char* outcomeText(PortFinder::Outcome o, texts::Language lang) {
  const auto in = [lang](texts::Msg m) { return m.in(lang); };
  switch (o) {
    case PortFinder::Outcome::Answered: return in("answered");
    case PortFinder::Outcome::NoAnswer: return in("no answer");
    case PortFinder::Outcome::Garbled: return in("no valid frame");
    case PortFinder::Outcome::PortUnavailable: return in("port not available");
    case PortFinder::Outcome::SpeedUnsupported: return in("speed not supported by the port");
  }
  return "?";
}

namespace {

// A valid Modbus frame came back, whatever it says; to a probe of one
// station, from that station (another's is a late reply or noise).
bool answered(const modbus::Transaction& t) {
  switch (t.error.status) {
    case modbus::Status::Ok:
    case modbus::Status::Exception:
    case modbus::Status::WrongFunction:
    case modbus::Status::BadLength: return true;
    case modbus::Status::WrongStation: return t.request[0] == 0;
    default: return false;
  }
}

// The layer for the ports' threads: opening, closing and the line settings
// one at a time (they resolve numbers through shared settings); reads and
// writes, which may block for a frame's line time, each port on its own.
class SerialisedOpens final : public platform::SerialLayer {
 public:
  explicit SerialisedOpens(platform::SerialLayer& l) : l_(l) {}
  int sio_open(int port) override { return locked([&] { return l_.sio_open(port); }); }
  int sio_close(int port) override { return locked([&] { return l_.sio_close(port); }); }
  int sio_ioctl(int port, int baud, int mode) override { return locked([&] { return l_.sio_ioctl(port, baud, mode); }); }
  int sio_flowctrl(int port, int mask) override { return locked([&] { return l_.sio_flowctrl(port, mask); }); }
  int sio_DTR(int port, int state) override { return locked([&] { return l_.sio_DTR(port, state); }); }
  int sio_RTS(int port, int state) override { return locked([&] { return l_.sio_RTS(port, state); }); }
  int sio_getbaud(int port) override { return locked([&] { return l_.sio_getbaud(port); }); }
  int sio_read(int port, uint8_t* buf, int len) override { return l_.sio_read(port, buf, len); }
  int sio_waitInput(int port, int64_t us) override { return l_.sio_waitInput(port, us); }
  int sio_write(int port, const uint8_t* buf, int len) override { return l_.sio_write(port, buf, len); }
  int sio_SetWriteTimeouts(int port, int ms) override { return locked([&] { return l_.sio_SetWriteTimeouts(port, ms); }); }
  int sio_GetWriteTimeouts(int port, int* ms) override { return locked([&] { return l_.sio_GetWriteTimeouts(port, ms); }); }

 private:
  template <class F>
  int locked(F f) {
    std::lock_guard lock(m_);
    return f();
  }
  platform::SerialLayer& l_;
  std::mutex m_;
};

}  // namespace

struct PortFinder::Shared {
  Shared(const Events& e, const std::atomic<bool>* s) : events(e), userStop(s) {}
  const Events& events;
  const std::atomic<bool>* userStop;
  std::atomic<bool> found{false};
  std::mutex calls;  // events and frames, one at a time
  bool stopped() const { return found.load() || (userStop && userStop->load()); }
};

PortFinder::SpeedResult PortFinder::probeSpeed(modbus::RtuMaster& master, Shared& shared, int baud, int firstMs,
                                               int lastMs) {
  SpeedResult r;
  modbus::MasterOptions options = master.options();
  auto probe = [&](uint8_t station, int ms) {
    options.timeoutMs = ms;
    master.setOptions(options);
    const uint64_t lateBefore = master.stats().lateReplies;
    modbus::Transaction t = master.transact(module::stationProbe(station));
    // Bytes that are no answer of this station: a late or garbled reply.
    r.heard = r.heard || master.stats().lateReplies != lateBefore || (!answered(t) && !t.reply.empty());
    return t;
  };
  // Station 1 only where a module's bus can run the speed.
  const bool both = module::busCodeOf(baud).has_value();
  r.t = probe(0, both ? firstMs : lastMs);
  if (both && !answered(r.t) && r.t.error.status != modbus::Status::PortError && !shared.stopped()) {
    modbus::Transaction one = probe(module::kFactoryStation, lastMs);
    // Garbled bytes at station 0 say more than silence at station 1.
    if (answered(one) || one.error.status == modbus::Status::PortError || r.t.error.status != modbus::Status::BadCrc)
      r.t = std::move(one);
  }
  // An answer may be a late one to the attempt before (a pty keeps what a
  // closed port missed, a slow module answers the probe before): it counts
  // only if a second probe to the station asked is answered by the same
  // station; another one's answer is confirmed in turn.
  for (int round = 0; round < 3 && answered(r.t); ++round) {
    const uint8_t asked = r.t.request[0];
    modbus::Transaction again = probe(asked, lastMs);
    if (!answered(again)) {
      r.t = again;
      if (r.t.error.status != modbus::Status::PortError) r.t.error.status = modbus::Status::NoAnswer;
    } else if (again.reply[again.replyStart] != r.t.reply[r.t.replyStart]) {
      r.t = std::move(again);
      if (round == 2) r.t.error.status = modbus::Status::NoAnswer;
    } else {
      // The module may answer a probe to station 0 as station 0: its
      // address register tells.
      r.station = r.t.reply[r.t.replyStart];
      if (r.station == 0) {
        auto reg = master.readRegisters(0, RegisterMap::kStationAddress, 1);
        if (reg.ok()) r.station = (*reg)[0];
      }
      break;
    }
  }
  return r;
}

std::optional<PortFinder::Found> PortFinder::searchPort(int port, platform::SerialLayer& layer, Shared& shared) {
  modbus::RtuMaster master(layer, clock_, port);
  if (onFrame_)
    master.setFrameCallback([&](const modbus::FrameEvent& e) {
      std::lock_guard lock(shared.calls);
      onFrame_(e);
    });
  // Each answer is confirmed by a second probe, and every speed begins on a
  // newly opened port: no drain after a silent probe.
  modbus::MasterOptions options;
  options.retries = 0;
  options.drainAfterTimeOut = false;
  options.echo = echo_;
  master.setOptions(options);
  for (int baud : kSpeeds) {
    if (shared.stopped()) return std::nullopt;
    const modbus::LineSettings line{baud, modbus::Parity::None, 1};
    Attempt a{port, baud, 0};
    auto started = [&] {
      std::lock_guard lock(shared.calls);
      if (shared.events.started) shared.events.started(a);
    };
    auto ended = [&](Outcome o, const std::string& detail) {
      std::lock_guard lock(shared.calls);
      if (shared.events.ended) shared.events.ended(a, o, detail);
    };
    const auto opened = master.open(line);
    if (!opened.ok()) {
      started();
      if (opened.status() == modbus::Status::BadInput) {
        ended(Outcome::SpeedUnsupported, opened.error().message);
        continue;
      }
      ended(Outcome::PortUnavailable, opened.error().message);
      break;
    }
    // A module answers after its 3.5 characters of silence: a silent port
    // costs that and a short margin; the speed's last probe waits the pause
    // between speeds as well. Bytes that came late or garbled are tried
    // again with the master's default time-out.
    const int64_t leastUs = modbus::frameGapUs(line) + modbus::charTimeUs(line);
    const int quickMs = timeoutMs_ > 0 ? timeoutMs_ : static_cast<int>((leastUs + 999) / 1000) + kQuickMarginMs;
    a.waitMs = quickMs;
    started();
    SpeedResult r = probeSpeed(master, shared, baud, quickMs, quickMs + kPauseMs);
    if (timeoutMs_ <= 0 && r.heard && !answered(r.t) && r.t.error.status != modbus::Status::PortError &&
        !shared.stopped()) {
      const bool garbled = r.t.error.status == modbus::Status::BadCrc;
      r = probeSpeed(master, shared, baud, 0, 0);
      if (garbled && r.t.error.status == modbus::Status::NoAnswer) r.t.error.status = modbus::Status::BadCrc;
    }
    master.close();
    modbus::Transaction& t = r.t;
    if (answered(t)) {
      ended(Outcome::Answered, {});
      Found f{port, baud, {}, r.station};
      f.answer.assign(t.reply.begin() + static_cast<std::ptrdiff_t>(t.replyStart), t.reply.end());
      return f;
    }
    switch (t.error.status) {
      case modbus::Status::BadCrc: ended(Outcome::Garbled, t.error.message); continue;
      case modbus::Status::PortError: ended(Outcome::PortUnavailable, t.error.message); break;
      default: ended(Outcome::NoAnswer, {}); continue;
    }
    break;  // the port failed: on to the next
  }
  return std::nullopt;
}

std::optional<PortFinder::Found> PortFinder::find(const std::vector<int>& portsIn, const Events& events,
                                                  const std::atomic<bool>* stop) {
  std::vector<int> ports = portsIn;
  if (ports.empty())
    for (int p = kFirstPort; p <= kLastPort; ++p) ports.push_back(p);
  Shared shared(events, stop);
  if (ports.size() == 1 || onePortAtATime_) {
    for (int port : ports)
      if (auto f = searchPort(port, layer_, shared)) return f;
    return std::nullopt;
  }

  SerialisedOpens layer(layer_);
  std::mutex resultMutex;
  std::optional<Found> result;
  std::vector<std::thread> threads;
  threads.reserve(ports.size());
  for (int port : ports) {
    threads.emplace_back([&, port] {
      auto f = searchPort(port, layer, shared);
      if (!f) return;
      std::lock_guard lock(resultMutex);
      if (!result) result = std::move(f);  // the first answer wins
      shared.found = true;
    });
  }
  for (std::thread& t : threads) t.join();
  return result;
}

}  // namespace cli
