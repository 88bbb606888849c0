/*
 * Turns each call the worker makes into a signal emitted later on this object's thread. Every
 * override has the same shape: a lambda takes its arguments by value and later() queues it, so the
 * call returns before a slot has run. The copies matter because the worker passes references to
 * its own locals, which may be gone when the lambda runs. Nothing is merged or dropped: two cycles
 * in a row give two signals.
 */
#include "monitor/PollListener.h"

namespace monitor {

void PollListener::linkState(LinkState s, const std::optional<modbus::Error>& problem) {
  later([this, s, problem] { emit stateReported(s, problem); });
}

void PollListener::cycle(const CycleReport& r) {
  later([this, r] { emit cycleReported(r); });
}

// The epoch is queued with the figures, not looked up on emission, so a clearing in between cannot
// make old figures pass for new ones.
void PollListener::linkFigures(const LinkFigures& f, uint32_t epoch) {
  later([this, f, epoch] { emit figuresReported(f, epoch); });
}

void PollListener::identity(const module::Identity& id) {
  later([this, id] { emit identityReported(id); });
}

void PollListener::moduleTemperature(std::optional<module::Temperature> t) {
  later([this, t] { emit moduleTemperatureReported(t); });
}

void PollListener::channelSetup(const std::array<uint16_t, module::kChannels>& t,
                                const std::array<bool, module::kChannels>& e) {
  later([this, t, e] { emit channelSetupReported(t, e); });
}

void PollListener::configRead(const modbus::Result<module::ModuleConfig>& r) {
  later([this, r] { emit configReadReported(r); });
}

void PollListener::configWritten(const CellWriteOutcome& o) {
  later([this, o] { emit configWrittenReported(o); });
}

void PollListener::lineFollowed(const modbus::LineSettings& line, uint8_t station) {
  later([this, line, station] { emit lineFollowedReported(line, station); });
}

void PollListener::scanProgress(int done, int total, const ScanSpot& at) {
  later([this, done, total, at] { emit scanProgressReported(done, total, at); });
}

void PollListener::scanDone(const ScanResult& r) {
  later([this, r] { emit scanDoneReported(r); });
}

// The path becomes a QString before it is queued, so the conversion runs on the calling thread.
void PollListener::logState(bool on, const std::string& path, const std::optional<modbus::Error>& error) {
  later([this, on, p = q(path), error] { emit logStateReported(on, p, error); });
}

void PollListener::stationSetup(int station, const module::Identity& id,
                                const std::array<uint16_t, module::kChannels>& t,
                                const std::array<bool, module::kChannels>& e) {
  later([this, station, id, t, e] { emit stationSetupReported(station, id, t, e); });
}

void PollListener::calibrated(const commission::CalibrationRun& run, const std::string& recordError) {
  later([this, run, recordError] { emit calibratedReported(run, recordError); });
}

void PollListener::diagnosed(const diagnose::Diagnosis& d) {
  later([this, d] { emit diagnosedReported(d); });
}

}  // namespace monitor
