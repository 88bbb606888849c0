// Several stations on one line, side by side in one run (each part in a
// process of its own):
//   rate    readings per second of module/BusPoller at "as fast as
//           possible" against the paced virtual bus: 3 and 16 stations at
//           9600 and 115200 bit/s, and 16 with one silent (the readings of
//           the 15 that answer), against the line limit (8-byte request,
//           37-byte reply, a 3.5-character silence before each);
//   stall   longest stall of the monitor's event loop while it polls 16
//           stations at "尽快" with 10 min of history in the chart;
//   memory  resident memory after the equivalent of 24 h of 16 stations at
//           1 s (each station's history and board as the window keeps them).
// `demo S` shows the window on the bus with "总览" in front.
// Usage: bench_bus [rate [S]|stall [S]|memory|demo S]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "modbus/Framing.h"
#include "modbus/LineClock.h"
#include "modbus/RtuMaster.h"
#include "module/BusPoller.h"
#include "monitor/BusOverview.h"
#include "monitor/MonitorWindow.h"
#include "monitor/PortTable.h"
#include "platform/PosixSerialLayer.h"
#include "platform/TickSource.h"
#include "sim/BackgroundModule.h"

namespace {

constexpr int kPort = 3;

long residentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

uint16_t busCode(int baud) { return baud == 115200 ? 11 : 5; }

// Stations 1..n at `baud`; `silent` (0: none) never answers.
std::unique_ptr<sim::BackgroundModule> startBus(const std::string& link, int n, int baud, int silent) {
  sim::BackgroundModule::Config c;
  for (int st = 1; st <= n; ++st) {
    sim::ModuleSettings s;
    s.comm.station = static_cast<uint16_t>(st);
    s.comm.speedCode = busCode(baud);
    c.bus.push_back(s);
  }
  if (silent) {
    sim::VirtualModule::Options o = c.module;
    o.outage = {.startMs = 0, .lengthMs = 365LL * 24 * 3600 * 1000};
    c.perStation[static_cast<uint16_t>(silent)] = o;
  }
  c.linkPath = link;
  c.collectLog = false;
  std::string err;
  auto m = sim::BackgroundModule::start(c, err);
  if (!m) {
    std::fprintf(stderr, "virtual bus: %s\n", err.c_str());
    std::exit(1);
  }
  return m;
}

void rateOnce(const QString& dirPath, int n, int baud, int silent, int seconds) {
  const std::string link = (dirPath + QStringLiteral("/bus%1_%2_%3").arg(n).arg(baud).arg(silent)).toStdString();
  auto bus = startBus(link, n, baud, silent);
  monitor::PortTable ports;
  ports.replace({{kPort, link}});
  platform::PosixSerialLayer layer(ports, (dirPath + "/dev").toStdString());
  modbus::SteadyLineClock clock;
  modbus::RtuMaster master(layer, clock, kPort);
  const modbus::LineSettings line{.baud = baud};
  if (!master.open(line)) {
    std::fprintf(stderr, "cannot open %s\n", link.c_str());
    std::exit(1);
  }
  master.setOptions({.retries = 0});  // as the monitor and qv64k-cli log poll a bus
  std::vector<int> stations;
  for (int st = 1; st <= n; ++st) stations.push_back(st);
  module::BusPoller poller(master, clock, stations);
  for (int i = 0; i < 3; ++i) poller.runCycle();  // warm-up, and the silent one into its back-off
  uint64_t good = 0, failed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end)
    for (const auto& r : poller.runCycle()) r.ok() ? ++good : ++failed;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double perReadingUs =
      static_cast<double>(modbus::lineTimeUs(line, 8 + 37) + 2 * modbus::frameGapUs(line));
  const double limit = 1e6 / perReadingUs;
  const double hz = static_cast<double>(good) / secs;
  std::printf(
      "rate    %2d stations%s at %6d bit/s: %7.1f readings/s, line limit %7.1f/s (%.2f ms a reading), "
      "%.2fx (goal %.2fx); failed reads %llu (%.2f/s); mean round trip %.2f ms; %.0f s\n",
      n, silent ? " (1 silent)" : "           ", baud, hz, limit, perReadingUs / 1000, hz / limit, silent ? 0.93 : 0.9,
      static_cast<unsigned long long>(failed), static_cast<double>(failed) / secs,
      master.stats().roundTrip.meanUs() / 1000, secs);
}

int rate(int seconds) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/dev");
  for (int baud : {9600, 115200}) {
    rateOnce(dir.path(), 3, baud, 0, seconds);
    rateOnce(dir.path(), 16, baud, 0, seconds);
    rateOnce(dir.path(), 16, baud, 9, seconds);
  }
  return 0;
}

struct MemoryStore final : platform::SettingsStore {
  std::map<QString, QString> v;
  QString get(const QString& a, const QString& s, const QString& k, const QString& d) override {
    auto it = v.find(a + "/" + s + "/" + k);
    return it == v.end() ? d : it->second;
  }
  void save(const QString& a, const QString& s, const QString& k, const QString& value) override {
    v[a + "/" + s + "/" + k] = value;
  }
};
struct NoBoxes final : platform::MessageBoxes {
  void show(const QString& t, const QString&, platform::MessageIcon) override {
    std::fprintf(stderr, "box: %s\n", t.toStdString().c_str());
  }
};

struct Window {
  QTemporaryDir dir;
  MemoryStore store;
  NoBoxes boxes;
  platform::SteadyTickSource ticks;
  modbus::SteadyLineClock clock;
  std::unique_ptr<monitor::MonitorServices> services;
  std::unique_ptr<monitor::MonitorWindow> w;
  std::string link;
  Window() {
    QDir().mkpath(dir.path() + "/dev");
    link = (dir.path() + "/adapter").toStdString();
    store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(kPort), QString::fromStdString(link));
    services = std::make_unique<monitor::MonitorServices>(monitor::MonitorServices{
        .settings = store,
        .boxes = boxes,
        .ticks = ticks,
        .lineClock = clock,
        .appName = "qv64k",
        .devDir = (dir.path() + "/dev").toStdString(),
        .choosePath = [](monitor::FileUse, const QString&, const QString&, const QString&) { return QString(); }});
    w = std::make_unique<monitor::MonitorWindow>(*services);
    w->show();
  }
  template <class T>
  T* find(const char* n) { return w->findChild<T*>(n); }
};

void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

int stall(int seconds) {
  Window win;
  auto bus = startBus(win.link, 16, 115200, 0);
  win.find<QComboBox>("trendWindow")->setCurrentIndex(1);  // 10 min
  win.find<QComboBox>("port")->setCurrentIndex(win.find<QComboBox>("port")->findData(kPort));
  win.find<QComboBox>("baud")->setCurrentText("115200");
  win.find<QComboBox>("period")->setCurrentIndex(0);  // 尽快
  win.find<QLineEdit>("stations")->setText("1-16");
  win.find<QPushButton>("connect")->click();
  // 10 min of the chosen station's 16 channels at the rate one station of
  // 16 gets (about 8 a second), ending now.
  const int64_t now = win.w->nowMs();
  std::array<float, 16> v{};
  for (int64_t t = now - 600'000; t < now; t += 120) {
    for (int ch = 0; ch < 16; ++ch) v[static_cast<size_t>(ch)] = 20.0f + ch + 2.0f * std::sin(static_cast<float>(t) / 20000.0f + ch);
    win.w->history().addCycle(t, v);
  }
  for (int i = 0; i < 300 && win.w->linkState() != monitor::LinkState::Polling; ++i) wait(10);
  wait(1500);
  QElapsedTimer clock;
  clock.start();
  int64_t last = clock.nsecsElapsed(), worst = 0, ticks = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const int64_t t = clock.nsecsElapsed();
    worst = std::max(worst, t - last);
    last = t;
    ++ticks;
  });
  auto goodOfAll = [&] {
    uint64_t g = win.w->board().goodCycles();
    for (const auto& [st, d] : win.w->stations()) g += d.board.goodCycles();
    return g;
  };
  const uint64_t g0 = goodOfAll();
  probe.start();
  wait(seconds * 1000);
  probe.stop();
  const uint64_t readings = goodOfAll() - g0;
  std::printf("stall   longest event-loop stall %.1f ms (goal < 16; 1 ms probe, %lld ticks) over %d s polling 16 "
              "stations at 115200 \"尽快\" (%.1f readings/s), chart 10 min x 16 channels, 总览 of 16 rows, %s\n",
              static_cast<double>(worst) / 1e6 - 1.0, static_cast<long long>(ticks), seconds,
              static_cast<double>(readings) / seconds,
              qgetenv("QT_QPA_PLATFORM").isEmpty() ? "on the display" : qgetenv("QT_QPA_PLATFORM").constData());
  return 0;
}

int memory() {
  Window win;
  wait(500);
  const long idle = residentKb();
  // What the window keeps per station: its board and its history.
  std::map<int, monitor::StationData> stations;
  std::array<float, 16> v{};
  const int64_t day = 24 * 3600;
  for (int st = 1; st <= 16; ++st) {
    monitor::StationData& d = stations[st];
    if (st == 1) d.history = monitor::TrendHistory{};  // the chosen one's, as fine as a single station's
    std::array<module::Temperature, 16> temps{};
    for (int64_t i = 0; i < day; ++i) {
      for (int ch = 0; ch < 16; ++ch) {
        v[static_cast<size_t>(ch)] = 20.0f + ch + st + std::sin(static_cast<float>(i) / 600.0f);
        temps[static_cast<size_t>(ch)].tenths = static_cast<int16_t>(v[static_cast<size_t>(ch)] * 10);
      }
      if (i % 997 == 0) v[3] = NAN;
      d.history.addCycle(i * 1000, v);
      d.board.addCycle(i * 1000, temps);
    }
  }
  win.w->refreshNow();
  wait(1200);
  const long after = residentKb();
  size_t points = 0;
  for (const auto& [st, d] : stations)
    for (int ch = 0; ch < 16; ++ch) points += d.history.channel(ch).points();
  std::printf("memory  resident %.1f MB at idle start, %.1f MB after 24 h of 16 stations at 1 s (16 x 86400 "
              "readings x 16 channels, %zu points kept; the chosen station 2048 a level, the others %zu): "
              "+%.1f MB (goal < +100 MB)\n",
              idle / 1024.0, after / 1024.0, points, monitor::StationData::kPerLevel, (after - idle) / 1024.0);
  return 0;
}

// The window polling the 16 stations of the virtual bus for S seconds with
// "总览" in front (for a screenshot): station 5 has CH3 open and CH7 off,
// station 9 falls silent after 3 s.
int demo(int seconds) {
  Window win;
  sim::BackgroundModule::Config c;
  for (int st = 1; st <= 16; ++st) {
    sim::ModuleSettings s;
    s.comm.station = static_cast<uint16_t>(st);
    if (st == 5) s.channels[6].enable = 0;
    c.bus.push_back(s);
  }
  sim::VirtualModule::Options five = c.module, nine = c.module;
  five.openSensors.set(2);
  nine.outage = {.startMs = 3000, .lengthMs = 3'600'000};
  c.perStation[5] = five;
  c.perStation[9] = nine;
  c.linkPath = win.link;
  c.collectLog = false;
  std::string err;
  auto bus = sim::BackgroundModule::start(c, err);
  if (!bus) return 1;
  win.find<QComboBox>("port")->setCurrentIndex(win.find<QComboBox>("port")->findData(kPort));
  win.find<QComboBox>("period")->setCurrentIndex(0);
  win.find<QLineEdit>("stations")->setText("1-16");
  win.find<QPushButton>("connect")->click();
  if (auto* tabs = win.w->findChild<QTabWidget*>("tabs")) tabs->setCurrentIndex(2);
  wait(seconds * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode.empty()) {
    int rc = 0;
    for (const char* part : {"rate", "stall", "memory"}) {
      const std::string cmd = std::string("\"") + argv[0] + "\" " + part;
      rc |= std::system(cmd.c_str());
    }
    return rc == 0 ? 0 : 1;
  }
  if (mode == "rate") return rate(argc > 2 ? std::atoi(argv[2]) : 5);
  QApplication app(argc, argv);
  if (mode == "stall") return stall(argc > 2 ? std::atoi(argv[2]) : 10);
  if (mode == "memory") return memory();
  if (mode == "demo") return demo(argc > 2 ? std::atoi(argv[2]) : 10);
  std::fprintf(stderr, "usage: bench_bus [rate [S]|stall [S]|memory|demo S]\n");
  return 2;
}
