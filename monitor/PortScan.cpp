#include "monitor/PollWorker.h"

#include <algorithm>
#include <string>

#include "codec/RegisterMap.h"

// "自动查找" and "扫描站点" on the worker's thread: each port and speed
// probed in turn, then the stations at the speed found.
namespace monitor {

using modbus::Status;

namespace {

constexpr size_t kProbeAnswerBytes = 15;  // 5 registers
constexpr int kTurnaroundMs = 50;         // allowance for the module and the port

// A valid frame came back: the module is there, whatever it said.
bool answered(Status s) {
  return s == Status::Ok || s == Status::Exception || s == Status::WrongStation || s == Status::WrongFunction ||
         s == Status::BadLength;
}

// One station's identity read at `line`: the request, the answer, the turnaround.
int stationWaitMs(const modbus::LineSettings& line) {
  return static_cast<int>(modbus::lineTimeUs(line, 8 + kProbeAnswerBytes) / 1000) + kTurnaroundMs;
}

}  // namespace

int probeWaitMs(int baud) {
  const size_t probeBytes = 8;
  const int engineWait = module::probeAnswerWaitMs(probeBytes, baud);
  const modbus::LineSettings line{.baud = baud};
  const int onLine = static_cast<int>(modbus::lineTimeUs(line, probeBytes + kProbeAnswerBytes) / 1000) + kTurnaroundMs;
  return std::max(engineWait, onLine);
}

void PollWorker::startScan() {
  cancel_ = false;
  post([this] { scan(); });
}

void PollWorker::scan() {
  closePort();
  link_.reset();
  setState(LinkState::Scanning);
  const std::vector<uint8_t> probe = scanProbe();
  const int speeds = static_cast<int>(std::size(kScanSpeeds));
  const int ports = kScanLastPort - kScanFirstPort + 1;
  const int stations = module::kStationMax - module::kStationMin + 1;
  const int total = ports * speeds + stations;
  ScanResult result;
  int done = 0;
  auto finish = [&](bool cancelled) {
    result.cancelled = cancelled;
    setState(LinkState::Closed);
    listener_.scanDone(result);
  };
  for (int port = kScanFirstPort; port <= kScanLastPort && !result.found; ++port) {
    for (int i = 0; i < speeds; ++i, ++done) {
      if (cancel_) return finish(true);
      const int baud = kScanSpeeds[i];
      listener_.scanProgress(done, total, {.port = port, .baud = baud});
      modbus::RtuMaster m(layer_, clock_, port);
      const auto opened = m.open({.baud = baud});
      if (!opened) {
        if (opened.status() == Status::BadInput) continue;  // a speed the port lacks: the next speed
        done += speeds - i;                                // the port does not open: the next port
        break;
      }
      // Each speed on a freshly opened port: no drain after a silent probe.
      m.setOptions({.timeoutMs = probeWaitMs(baud), .retries = 0, .drainAfterTimeOut = false});
      modbus::Transaction t = m.transact(probe);
      // A standard Modbus slave never answers station 0: the factory address next.
      if (!answered(t.error.status) && t.error.status != Status::PortError)
        t = m.transact(module::stationProbe(module::kFactoryStation));
      if (answered(t.error.status)) {
        result.found = true;
        result.port = port;
        result.baud = baud;
        // A reply names its station (a module may answer station 0 from its own).
        if (t.replyStart < t.reply.size()) {
          const int st = t.reply[t.replyStart];
          if (st >= module::kStationMin && st <= module::kStationMax) result.stations.push_back(st);
        }
        break;
      }
    }
  }
  if (!result.found) return finish(false);
  if (!result.stations.empty()) {  // the probe named it: no station-by-station read
    listener_.scanProgress(total, total, {});
    return finish(false);
  }
  done = ports * speeds;
  const modbus::LineSettings line{.baud = result.baud};
  {
    modbus::RtuMaster m(layer_, clock_, result.port);
    if (!m.open(line)) return finish(false);
    m.setOptions({.timeoutMs = stationWaitMs(line), .retries = 0});
    // A module that answers station 0 from address 0 still tells its address
    // register; one read there, confirmed at that station, spares 247 reads.
    if (auto a = m.readRegisters(0, RegisterMap::kStationAddress, 1);
        a && (*a)[0] >= module::kStationMin && (*a)[0] <= module::kStationMax) {
      const int st = (*a)[0];
      if (m.readRegisters(static_cast<uint8_t>(st), module::kIdentityFirst, module::kIdentityCount)) {
        result.stations.push_back(st);
        listener_.scanProgress(total, total, {});
        return finish(false);
      }
    }
  }
  scanStations(result.port, line, result, done, total);
  finish(cancel_);
}

// Every station 1..247 at `line` ("扫描站点" and the end of "自动查找").
bool PollWorker::scanStations(int port, const modbus::LineSettings& line, ScanResult& result, int done, int total) {
  modbus::RtuMaster m(layer_, clock_, port);
  if (!m.open(line)) return false;
  m.setOptions({.timeoutMs = stationWaitMs(line), .retries = 0});
  for (int st = module::kStationMin; st <= module::kStationMax; ++st, ++done) {
    if (cancel_) return true;
    listener_.scanProgress(done, total, {.port = port, .baud = line.baud, .station = st});
    auto r = m.readRegisters(static_cast<uint8_t>(st), module::kIdentityFirst, module::kIdentityCount);
    if (r || r.status() == Status::Exception) result.stations.push_back(st);
  }
  listener_.scanProgress(total, total, {});
  return true;
}

void PollWorker::startStationScan(int port, const modbus::LineSettings& line) {
  cancel_ = false;
  post([this, port, line] {
    closePort();
    link_.reset();
    setState(LinkState::Scanning);
    ScanResult result;
    result.port = port;
    result.baud = line.baud;
    // Found: the port opened (the stations may still be none).
    result.found = scanStations(port, line, result, 0, module::kStationMax - module::kStationMin + 1);
    result.cancelled = cancel_;
    setState(LinkState::Closed);
    listener_.scanDone(result);
  });
}

}  // namespace monitor
