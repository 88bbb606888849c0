#include "cli/PortFinder.h"

#include <cmath>

#include "codec/RegisterMap.h"

namespace cli {

const char* outcomeText(PortFinder::Outcome o) {
  switch (o) {
    case PortFinder::Outcome::Answered: return "answered";
    case PortFinder::Outcome::NoAnswer: return "no answer";
    case PortFinder::Outcome::Garbled: return "no valid frame";
    case PortFinder::Outcome::PortUnavailable: return "port not available";
    case PortFinder::Outcome::SpeedUnsupported: return "speed not supported by the port";
  }
  return "?";
}

namespace {

// A valid Modbus frame came back, whatever it says.
bool answered(modbus::Status s) {
  switch (s) {
    case modbus::Status::Ok:
    case modbus::Status::Exception:
    case modbus::Status::WrongStation:
    case modbus::Status::WrongFunction:
    case modbus::Status::BadLength: return true;
    default: return false;
  }
}

}  // namespace

std::optional<PortFinder::Found> PortFinder::find(const std::vector<int>& portsIn, const Events& events,
                                                  const std::atomic<bool>* stop) {
  std::vector<int> ports = portsIn;
  if (ports.empty())
    for (int p = kFirstPort; p <= kLastPort; ++p) ports.push_back(p);
  const modbus::Bytes frame = probe();
  bool first = true;
  for (int port : ports) {
    modbus::RtuMaster master(layer_, clock_, port);
    if (onFrame_) master.setFrameCallback(onFrame_);
    for (int baud : kSpeeds) {
      if (stop && stop->load()) return std::nullopt;
      if (!first) clock_.waitUs(int64_t{kPauseMs} * 1000);
      first = false;
      const Attempt a{port, baud, answerWaitMs(frame.size(), baud)};
      if (events.started) events.started(a);
      auto ended = [&](Outcome o, const std::string& detail) {
        if (events.ended) events.ended(a, o, detail);
      };
      const auto opened = master.open(modbus::LineSettings{baud, modbus::Parity::None, 1});
      if (!opened.ok()) {
        if (opened.status() == modbus::Status::BadInput) {
          ended(Outcome::SpeedUnsupported, opened.error().message);
          continue;
        }
        ended(Outcome::PortUnavailable, opened.error().message);
        break;
      }
      modbus::MasterOptions options;
      options.timeoutMs = a.waitMs;
      options.retries = 0;
      master.setOptions(options);
      modbus::Transaction t = master.transact(frame);
      int station = 0;
      // An answer may be a late one to the attempt before (a pty keeps what a
      // closed port missed): it counts only if a second probe at this speed
      // is answered too.
      if (answered(t.error.status)) {
        const modbus::Transaction again = master.transact(frame);
        if (!answered(again.error.status)) {
          t = again;
          if (t.error.status != modbus::Status::PortError) t.error.status = modbus::Status::NoAnswer;
        } else {
          // The module may answer a probe to station 0 as station 0: its
          // address register tells.
          station = t.reply[t.replyStart];
          if (station == 0) {
            auto reg = master.readRegisters(0, RegisterMap::kStationAddress, 1);
            if (reg.ok()) station = (*reg)[0];
          }
        }
      }
      master.close();
      switch (t.error.status) {
        case modbus::Status::Ok:
        case modbus::Status::Exception:
        case modbus::Status::WrongStation:
        case modbus::Status::WrongFunction:
        case modbus::Status::BadLength: {
          ended(Outcome::Answered, {});
          Found f{port, baud, {}, station};
          f.answer.assign(t.reply.begin() + static_cast<std::ptrdiff_t>(t.replyStart), t.reply.end());
          return f;
        }
        case modbus::Status::BadCrc: ended(Outcome::Garbled, t.error.message); continue;
        case modbus::Status::PortError: ended(Outcome::PortUnavailable, t.error.message); break;
        default: ended(Outcome::NoAnswer, {}); continue;
      }
      break;  // the port failed: on to the next
    }
  }
  return std::nullopt;
}

}  // namespace cli
