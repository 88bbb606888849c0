// Duration of a full auto-find scan with the virtual module at 9600 bit/s on
// COM1 (a pty), real timers and the POSIX serial layer, set against the sums
// of the waits of the attempts the scan makes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "autodetect/cAutoComm.h"
#include "codec/Module1.h"
#include "platform/StoredSerialLayer.h"
#include "serial/cComm.h"
#include "sim/BackgroundModule.h"

namespace {

// Answers a single key, Ports/COM1, with `link`; for other keys the caller's own default comes
// back, and saves are dropped, so a run leaves no stored settings behind.
class MemorySettings final : public platform::SettingsStore {
 public:
  QString link;
  QString get(const QString&, const QString& section, const QString& key, const QString& dflt) override {
    return section == "Ports" && key == "COM1" ? link : dflt;
  }
  void save(const QString&, const QString&, const QString&, const QString&) override {}
};

// The bus, the port object and both timers live for the whole benchmark, while each iteration
// builds a fresh engine and runs one scan in its own event loop until AllOK.
void BM_FullScanModuleAt9600OnCom1(benchmark::State& state) {
  QTemporaryDir dir;
  QDir(dir.path()).mkdir("dev");
  sim::BackgroundModule::Config cfg;
  cfg.settings.comm.speedCode = 5;  // 9600
  cfg.linkPath = (dir.path() + "/module").toStdString();
  std::string error;
  auto module = sim::BackgroundModule::start(cfg, error);
  if (!module) {
    state.SkipWithError(error.c_str());
    return;
  }
  MemorySettings settings;
  settings.link = QString::fromStdString(cfg.linkPath);
  platform::StoredSerialLayer sio(settings, "qv64k", (dir.path() + "/dev").toStdString());
  platform::SteadyTickSource ticks;
  platform::QtEventPump pump;
  platform::QtWindowTimer pollTimer, engineTimer;
  cComm comm(sio, ticks);
  comm.InitObject(&pollTimer);
  // Function 3 asks for five registers from 0. With its CRC the probe is 8 bytes, and the answer
  // is 3 + 10 + 2 = 15, the engine's kAnswerBytes.
  const std::vector<uint8_t> probe = Module1::WithCRC({0x00, 0x03, 0x00, 0x00, 0x00, 0x05});

  double probeWaitSum = 0, engineWaitSum = 0, attempts = 0, answeredAt = 0;
  bool found = true;
  for (auto _ : state) {
    cAutoComm engine(pump);
    std::vector<int32_t> speeds;
    int32_t okSpeed = 0;
    QEventLoop loop;
    QObject::connect(&engine, &cAutoComm::StartDetect, [&](int32_t, int32_t b) { speeds.push_back(b); });
    QObject::connect(&engine, &cAutoComm::EndDetect, [&](int32_t, int32_t b, bool ok) {
      if (ok) okSpeed = b;
    });
    // Queued, so that quit is delivered by the loop itself: a direct quit emitted before exec()
    // would be lost, and the scan would then sit until the guard fires.
    QObject::connect(&engine, &cAutoComm::AllOK, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    engine.InitComm(&comm, &engineTimer, probe);
    QElapsedTimer t;
    t.start();
    engine.StartAutoDetect();
    guard.start(60000);
    loop.exec();
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    // One scan that misses 9600 or COM1 keeps this false for the rest of the run, and the
    // benchmark ends in an error.
    found = found && okSpeed == 9600 && engine.ComPort() == 1;
    // Cleared per scan, so the counters describe the last scan and not the total of all
    // iterations.
    probeWaitSum = engineWaitSum = 0;
    for (int32_t b : speeds) {
      if (b == 56000) continue;  // refused by the port object: no wait
      // At 9600 the 8 bytes take about 9 ms even at 11 bits each; 4.5 times that is some 41 ms, so
      // the 100 ms floor applies.
      probeWaitSum += cAutoComm::ProbeWaitMs(probe.size(), b);
      engineWaitSum += cAutoComm::AnswerWaitMs(probe.size(), b);
    }
    attempts = static_cast<double>(speeds.size());
    answeredAt = okSpeed;
  }
  if (!found) state.SkipWithError("the scan did not credit COM1 at 9600");
  state.counters["attempts"] = attempts;
  state.counters["answered_bps"] = answeredAt;
  state.counters["probe_waits_ms"] = probeWaitSum;
  state.counters["engine_waits_ms"] = engineWaitSum;
}

BENCHMARK(BM_FullScanModuleAt9600OnCom1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Timers and event loops need the application object, so it has to exist before a benchmark
  // runs.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
