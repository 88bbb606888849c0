/*
 * Joins the worker's plain callback interface to Qt's signals, so that slots can run on the
 * window's thread. An override runs on the thread that reports and does no more than hand its
 * arguments to later(); the signal paired with it is emitted when this object's event loop gets to
 * it. The window declares its listener before its worker, so the worker is stopped while the
 * listener still exists; any other owner has to keep that order.
 */
#pragma once
#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <string>

#include "monitor/MonitorServices.h"
#include "monitor/PollWorker.h"

namespace monitor {

// Hands the worker's reports to the window's thread: each one is queued to
// this object (which lives on the window's thread) and raised there as a
// signal, in the order the worker told them.
class PollListener final : public QObject, public WorkerListener {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Called on the worker's thread. None of these waits for a slot, so a slow redraw does not hold
  // up polling, but reports pile up in the event queue until the window's thread takes them.
  void linkState(LinkState s, const std::optional<modbus::Error>& problem) override;
  void cycle(const CycleReport& r) override;
  void linkFigures(const LinkFigures& f, uint32_t countersEpoch) override;
  void identity(const module::Identity& id) override;
  void moduleTemperature(std::optional<module::Temperature> t) override;
  void channelSetup(const std::array<uint16_t, module::kChannels>& types,
                    const std::array<bool, module::kChannels>& enabled) override;
  void configRead(const modbus::Result<module::ModuleConfig>& r) override;
  void configWritten(const CellWriteOutcome& o) override;
  void lineFollowed(const modbus::LineSettings& line, uint8_t station) override;
  void scanProgress(int done, int total, const ScanSpot& at) override;
  void scanDone(const ScanResult& r) override;
  void logState(bool on, const std::string& path, const std::optional<modbus::Error>& error) override;
  void stationSetup(int station, const module::Identity& id, const std::array<uint16_t, module::kChannels>& types,
                    const std::array<bool, module::kChannels>& enabled) override;
  void calibrated(const commission::CalibrationRun& run, const std::string& recordError) override;
  void diagnosed(const diagnose::Diagnosis& d) override;

 signals:
  void stateReported(LinkState s, const std::optional<modbus::Error>& problem);
  void cycleReported(const CycleReport& r);
  // `countersEpoch`: how many times the counters had been cleared when counted.
  void figuresReported(const LinkFigures& f, uint32_t countersEpoch);
  void identityReported(const module::Identity& id);
  // No value means the station answered the read with an exception; a read that merely timed out
  // raises nothing.
  void moduleTemperatureReported(std::optional<module::Temperature> t);
  void channelSetupReported(const std::array<uint16_t, module::kChannels>& types,
                            const std::array<bool, module::kChannels>& enabled);
  void configReadReported(const modbus::Result<module::ModuleConfig>& r);
  void configWrittenReported(const CellWriteOutcome& o);
  void lineFollowedReported(const modbus::LineSettings& line, uint8_t station);
  void scanProgressReported(int done, int total, const ScanSpot& at);
  void scanDoneReported(const ScanResult& r);
  void logStateReported(bool on, const QString& path, const std::optional<modbus::Error>& error);
  void stationSetupReported(int station, const module::Identity& id,
                            const std::array<uint16_t, module::kChannels>& types,
                            const std::array<bool, module::kChannels>& enabled);
  void calibratedReported(const commission::CalibrationRun& run, const std::string& recordError);
  void diagnosedReported(const diagnose::Diagnosis& d);

 private:
  // Runs `f` on this object's thread, after what was queued before.
  template <class F>
  void later(F f) {
    // Queued even when the caller is already on this object's thread, which keeps one order for
    // all reports. Calls still pending when this object is destroyed are discarded with it, so no
    // lambda runs on a dead `this`.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
  }
};

}  // namespace monitor
