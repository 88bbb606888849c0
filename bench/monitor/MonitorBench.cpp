// qv64k-monitor's figures, side by side in one run (each part in a fresh
// process so one cannot skew another):
//   rate    refresh rate at "尽快" against the paced virtual module at 9600 and
//           115200 bit/s, against the line limit (8-byte request, 37-byte
//           reply, 3.5 characters of silence before each);
//   stall   longest stall of the window's event loop while it polls at full
//           rate with the chart showing 10 min of 16 channels;
//   memory  resident memory after 24 h at 1 s per sample fed to the ring,
//           against the window's idle start;
//   idle    CPU of the window (its threads, not the virtual module's) polling
//           at 1 s, then disconnected, S s each; goals 0.1% and 0.1% of a core.
//           With STATIONS, stations 1..STATIONS on one line (goal 0.3%); with
//           PTY, those of a qv64k-sim there instead of the in-process module;
//           then polling with alarms on every channel (none raised, then one
//           unacknowledged and blinking), goal 0.5% each;
//   soak    the window at "尽快" at 115200 bit/s for S seconds (default 30
//           min), its resident memory every EVERY seconds (not in the
//           default run: bench/monitor/soak runs it against qv64k-sim).
// `demo S` shows the window polling the virtual module for S seconds (for
// the screenshot; `alarms` with alarms raised, `alarms-tab` showing the 报警
// tab). Usage: bench_monitor [rate [S]|stall [S]|memory|idle [S [STATIONS [PTY]]]|
// soak [S [EVERY [PTY]]]|demo S [config|scan|live|alarms|alarms-tab|alarms-dialog] [en]]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <malloc.h>
#include <unistd.h>

#include "alarm/AlarmFile.h"
#include "modbus/Framing.h"
#include "modbus/LineClock.h"
#include "monitor/MonitorWindow.h"
#include "monitor/PollWorker.h"
#include "monitor/PortTable.h"
#include "monitor/TrendView.h"
#include "platform/PosixSerialLayer.h"
#include "platform/TickSource.h"
#include "sim/BackgroundModule.h"
#include "ui/Translations.h"

namespace {

constexpr int kPort = 3;

long residentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

uint16_t busCode(int baud) { return baud == 115200 ? 11 : baud == 19200 ? 6 : 5; }

std::unique_ptr<sim::BackgroundModule> startModule(const std::string& link, int baud, bool variety, int stations = 1) {
  sim::BackgroundModule::Config c;
  c.settings.comm.speedCode = busCode(baud);
  for (int s = 1; stations > 1 && s <= stations; ++s) {
    c.bus.push_back(c.settings);
    c.bus.back().comm.station = static_cast<uint16_t>(s);
  }
  c.linkPath = link;
  c.collectLog = false;
  if (variety) {
    const uint16_t types[] = {sim::SensorType::K, sim::SensorType::K, sim::SensorType::J, sim::SensorType::PT100,
                              sim::SensorType::PT100, sim::SensorType::T, sim::SensorType::PT1000, sim::SensorType::NTC};
    for (int ch = 0; ch < 16; ++ch) c.settings.channels[static_cast<size_t>(ch)].sensorType = types[ch % 8];
    c.settings.channels[6].enable = 0;  // CH7 off
    c.module.openSensors.set(4);        // CH5 open: fault
  }
  std::string err;
  auto m = sim::BackgroundModule::start(c, err);
  if (!m) {
    std::fprintf(stderr, "virtual module: %s\n", err.c_str());
    std::exit(1);
  }
  return m;
}

// Counts what the worker reports.
struct Counter final : monitor::WorkerListener {
  std::atomic<uint64_t> good{0}, bad{0};
  std::atomic<bool> polling{false};
  std::atomic<int64_t> rttSumUs{0};
  void linkState(monitor::LinkState s, const std::optional<modbus::Error>&) override { polling = s == monitor::LinkState::Polling; }
  void cycle(const monitor::CycleReport& r) override {
    if (r.ok) ++good;
    else ++bad;
    if (r.ok) rttSumUs += r.figures.lastRoundTripUs;
  }
  void identity(const module::Identity&) override {}
  void moduleTemperature(std::optional<module::Temperature>) override {}
  void channelSetup(const std::array<uint16_t, 16>&, const std::array<bool, 16>&) override {}
  void configRead(const modbus::Result<module::ModuleConfig>&) override {}
  void configWritten(const monitor::CellWriteOutcome&) override {}
  void lineFollowed(const modbus::LineSettings&, uint8_t) override {}
  void scanProgress(int, int, const monitor::ScanSpot&) override {}
  void scanDone(const monitor::ScanResult&) override {}
  void logState(bool, const std::string&, const std::optional<modbus::Error>&) override {}
};

int rate(int seconds) {
  QTemporaryDir dir;
  for (int baud : {9600, 115200}) {
    const std::string link = (dir.path() + "/adapter" + QString::number(baud)).toStdString();
    auto module = startModule(link, baud, false);
    monitor::PortTable ports;
    ports.replace({{kPort, link}});
    QDir().mkpath(dir.path() + "/dev");
    platform::PosixSerialLayer layer(ports, (dir.path() + "/dev").toStdString());
    modbus::SteadyLineClock clock;
    platform::SteadyTickSource ticks;
    Counter c;
    monitor::PollWorker worker(layer, clock, ticks, c);
    monitor::LinkRequest r;
    r.port = kPort;
    r.line.baud = baud;
    r.periodMs = 0;
    worker.connectTo(r);
    for (int i = 0; i < 500 && c.good < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t g0 = c.good, b0 = c.bad;
    const int64_t rtt0 = c.rttSumUs;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const uint64_t g1 = c.good, b1 = c.bad;
    const int64_t rtt1 = c.rttSumUs;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    worker.disconnect();
    const modbus::LineSettings line{.baud = baud};
    // Request and reply, the module's 3.5 characters before it replies and
    // the master's before its next request.
    const double limitUs = static_cast<double>(modbus::lineTimeUs(line, 8 + 37) + 2 * modbus::frameGapUs(line));
    const double limitHz = 1e6 / limitUs;
    const double hz = static_cast<double>(g1 - g0) / secs;
    std::printf("rate    %6d bit/s: %7.1f cycles/s, line limit %7.1f/s (%.2f ms a cycle), %.2fx; "
                "mean round trip %.2f ms; failed cycles %llu; %.0f s\n",
                baud, hz, limitHz, limitUs / 1000, hz / limitHz,
                g1 > g0 ? static_cast<double>(rtt1 - rtt0) / static_cast<double>(g1 - g0) / 1000 : 0.0,
                static_cast<unsigned long long>(b1 - b0), secs);
  }
  return 0;
}


// Thread ids of this process.
std::set<std::string> threadIds() {
  std::set<std::string> out;
  for (const QString& t : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) out.insert(t.toStdString());
  return out;
}

// User + system clock ticks from a /proc stat line.
long long statTicks(const std::string& path) {
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// CPU time of this process (threads that ended included) less that of the
// threads in `skip`.
long long cpuTicks(const std::set<std::string>& skip) {
  long long sum = statTicks("/proc/self/stat");
  for (const std::string& t : skip) sum -= statTicks("/proc/self/task/" + t + "/stat");
  return sum;
}

// A settings store in memory (the real one would write the user's file).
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
  // `alarms`: the rules the window watches (written to its alarm file).
  explicit Window(QString logPath = {}, const std::optional<alarms::AlarmRules>& alarms = std::nullopt) {
    QDir().mkpath(dir.path() + "/dev");
    link = (dir.path() + "/adapter").toStdString();
    store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(kPort), QString::fromStdString(link));
    if (alarms) {
      const QString path = dir.path() + "/alarms.json";
      if (!alarms::writeAlarmFile(path.toStdString(), *alarms)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      store.save("qv64k", "Monitor", "AlarmPath", path);
    }
    services = std::make_unique<monitor::MonitorServices>(monitor::MonitorServices{
        .settings = store,
        .boxes = boxes,
        .ticks = ticks,
        .lineClock = clock,
        .appName = "qv64k",
        .devDir = (dir.path() + "/dev").toStdString(),
        .choosePath = [logPath](monitor::FileUse, const QString&, const QString&, const QString&) { return logPath; }});
    w = std::make_unique<monitor::MonitorWindow>(*services);
    w->show();
  }
  template <class T>
  T* find(const char* n) { return w->findChild<T*>(n); }
  void connectAt(int baud, int periodIndex) {
    auto* port = find<QComboBox>("port");
    port->setCurrentIndex(port->findData(kPort));
    find<QComboBox>("baud")->setCurrentText(QString::number(baud));
    find<QComboBox>("period")->setCurrentIndex(periodIndex);
    find<QPushButton>("connect")->click();
  }
};

// Runs the event loop for `ms` (QTest::qWait sleeps between its rounds,
// which would hide how busy the loop is).
void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

int stall(int seconds) {
  Window win;
  auto module = startModule(win.link, 115200, false);
  win.find<QComboBox>("trendWindow")->setCurrentIndex(1);  // 10 min
  win.connectAt(115200, 0);
  // 10 min of 16 channels at the rate the line gives (about 170 a second),
  // ending now; the live cycles follow them.
  const int64_t now = win.w->nowMs();
  const int64_t stepMs = 6;
  std::array<float, 16> v{};
  for (int64_t t = now - 600'000; t < now; t += stepMs) {
    for (int ch = 0; ch < 16; ++ch) v[static_cast<size_t>(ch)] = 20.0f + ch + 2.0f * std::sin(static_cast<float>(t) / 20000.0f + ch);
    win.w->history().addCycle(t, v);
  }
  for (int i = 0; i < 300 && win.w->linkState() != monitor::LinkState::Polling; ++i) wait(10);
  wait(1000);
  // A 1 ms timer: the longest gap between its ticks, less its interval, is
  // the longest time the loop was busy.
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
  const uint64_t cycles0 = win.w->board().goodCycles();
  probe.start();
  wait(seconds * 1000);
  probe.stop();
  const uint64_t cycles = win.w->board().goodCycles() - cycles0;
  size_t drawn = 0;
  for (int ch = 0; ch < 16; ++ch) drawn += win.w->trend()->drawnPoints(ch);
  // What one chart update costs: the lines rebuilt, then drawn.
  QElapsedTimer part;
  part.start();
  win.w->trend()->refresh(win.w->history(), 0);
  const double refreshMs = static_cast<double>(part.nsecsElapsed()) / 1e6;
  part.restart();
  (void)win.w->trend()->grab();
  const double paintMs = static_cast<double>(part.nsecsElapsed()) / 1e6;
  std::printf("stall   longest event-loop stall %.1f ms (1 ms probe, %lld ticks) over %d s polling at 115200 "
              "\"尽快\" (%.1f cycles/s), chart 10 min x 16 channels (%llu samples each, %zu points drawn; "
              "one update %.1f ms, one drawing %.1f ms), %s\n",
              static_cast<double>(worst) / 1e6 - 1.0, static_cast<long long>(ticks), seconds,
              static_cast<double>(cycles) / seconds,
              static_cast<unsigned long long>(win.w->history().channel(0).samples()), drawn, refreshMs, paintMs,
              qgetenv("QT_QPA_PLATFORM").isEmpty() ? "on the display" : qgetenv("QT_QPA_PLATFORM").constData());
  return 0;
}

void wait(int ms);

int idle(int seconds, int stations, const char* link) {
  // The module's threads are those that exist besides this one once it runs.
  const std::set<std::string> before = threadIds();
  QTemporaryDir linkDir;
  std::string port = link ? link : (linkDir.path() + "/adapter").toStdString();
  std::unique_ptr<sim::BackgroundModule> module;
  if (!link) module = startModule(port, 9600, false, stations);
  std::set<std::string> moduleThreads;
  for (const std::string& t : threadIds())
    if (!before.count(t)) moduleThreads.insert(t);
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  auto measure = [&](Window& win, const std::string& what, double goal) {
    wait(3000);  // settle
    const long long c0 = cpuTicks(moduleThreads);
    const std::string main = "/proc/self/task/" + std::to_string(getpid()) + "/stat";
    const long long m0 = statTicks(main);
    const uint64_t g0 = win.w->board().goodCycles();
    const auto t0 = std::chrono::steady_clock::now();
    wait(seconds * 1000);
    const long long c1 = cpuTicks(moduleThreads);
    const long long m1 = statTicks(main);
    const uint64_t g1 = win.w->board().goodCycles();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double pct = 100.0 * static_cast<double>(c1 - c0) / hz / secs;
    const double windowPct = 100.0 * static_cast<double>(m1 - m0) / hz / secs;
    std::printf("idle    %-28s %.2f%% of a core over %.0f s (goal <= %.2f%%: %s; the window's thread %.2f%%, the "
                "others %.2f%%), %llu good readings, resident %.1f MB\n",
                what.c_str(), pct, secs, goal, pct <= goal ? "met" : "missed", windowPct, pct - windowPct,
                static_cast<unsigned long long>(g1 - g0), residentKb() / 1024.0);
  };
  auto open = [&](const std::optional<alarms::AlarmRules>& rules) {
    auto win = std::make_unique<Window>(QString(), rules);
    win->store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(kPort), QString::fromStdString(port));
    win->find<QComboBox>("trendWindow")->setCurrentIndex(1);  // 10 min
    if (stations > 1) win->find<QLineEdit>("stations")->setText(QStringLiteral("1-%1").arg(stations));
    if (rules && !win->w->alarms().rules())
      std::printf("        (the alarm file was refused: %s)\n", qPrintable(win->w->alarms().path()));
    win->connectAt(9600, 2);  // 1 s
    return win;
  };
  const std::string polling =
      stations > 1 ? "polling " + std::to_string(stations) + " stations at 1 s" : "polling at 1 s";
  {
    auto win = open(std::nullopt);
    measure(*win, polling + ":", stations > 1 ? 0.3 : 0.1);
    win->find<QPushButton>("disconnect")->click();
    measure(*win, "disconnected:", 0.1);
  }
  // Alarms on every channel of every station: limits that the readings stay
  // inside, then one channel over its limit, unacknowledged and blinking.
  alarms::AlarmRules quiet;
  for (int st = 1; st <= stations; ++st)
    for (auto& ch : quiet.stations[st].channels) {
      ch.hh = alarms::Limit{3000, alarms::Severity::Critical};
      ch.h = alarms::Limit{2900, alarms::Severity::Major};
      ch.l = alarms::Limit{-300, alarms::Severity::Major};
      ch.deadband = 1;
    }
  {
    auto win = open(quiet);
    measure(*win, polling + ", alarms on:", 0.5);
  }
  alarms::AlarmRules blinking = quiet;
  blinking.stations[1].channels[0].h = alarms::Limit{-1000, alarms::Severity::Major};
  blinking.stations[1].channels[0].l.reset();  // a low limit above the high one is refused
  {
    auto win = open(blinking);
    measure(*win, polling + ", one alarm blinking:", 0.5);
    if (!win->w->alarms().anyUnacknowledged()) std::printf("        (no alarm was raised: the figure above is not of a blink)\n");
  }
  return 0;
}

int memory() {
  Window win;
  win.find<QComboBox>("trendWindow")->setCurrentIndex(3);  // everything kept
  wait(500);
  const long idle = residentKb();
  const int64_t day = 24 * 3600;
  std::array<float, 16> v{};
  const int64_t t0 = win.w->nowMs();
  for (int64_t i = 0; i < day; ++i) {
    for (int ch = 0; ch < 16; ++ch) v[static_cast<size_t>(ch)] = 20.0f + ch + std::sin(static_cast<float>(i) / 600.0f);
    if (i % 997 == 0) v[3] = NAN;  // a failed read now and then
    win.w->history().addCycle(t0 + i * 1000, v);
  }
  win.w->refreshNow();
  wait(1200);  // the chart's own refresh as well
  const long after = residentKb();
  size_t points = 0;
  for (int ch = 0; ch < 16; ++ch) points += win.w->history().channel(ch).points();
  std::printf("memory  resident %.1f MB at idle start, %.1f MB after 24 h at 1 s (86400 cycles x 16 channels, "
              "%zu points kept) shown as \"全部\": +%.1f MB\n",
              idle / 1024.0, after / 1024.0, points, (after - idle) / 1024.0);
  return 0;
}

// The window polling at "尽快" at 115200 bit/s for S seconds, as a
// technician leaves it: the chart on its default window, the log on. Every
// `every` seconds: resident memory, the heap in use, readings so far and
// what the models hold. `link`: a qv64k-sim already running on that pty
// (its memory then is not this process's); empty: an in-process module.
int soak(int seconds, int every, const std::string& link) {
  QTemporaryDir logDir;
  Window win(logDir.path() + "/temperatures.csv");
  std::unique_ptr<sim::BackgroundModule> module;
  if (link.empty()) module = startModule(win.link, 115200, true);
  else win.store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(kPort), QString::fromStdString(link));
  win.connectAt(115200, 0);
  for (int i = 0; i < 500 && win.w->linkState() != monitor::LinkState::Polling; ++i) wait(10);
  if (win.w->linkState() != monitor::LinkState::Polling) {
    std::fprintf(stderr, "soak: the module does not answer at 115200\n");
    return 1;
  }
  win.find<QPushButton>("logButton")->click();
  std::printf("soak    \"尽快\" at 115200 bit/s, %s module, log on; every %d s:\n", link.empty() ? "in-process" : "external",
              every);
  std::printf("soak    %6s %9s %9s %10s %8s %9s %9s\n", "s", "RSS MB", "heap MB", "readings", "per s", "trend pts",
              "export");
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t lastGood = win.w->board().goodCycles();
  for (int t = 0; t <= seconds; t += every) {
    if (t > 0) wait(every * 1000);
    const uint64_t good = win.w->board().goodCycles();
    size_t points = 0;
    for (int ch = 0; ch < 16; ++ch) points += win.w->history().channel(ch).points();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("soak    %6.0f %9.1f %9.1f %10llu %8.1f %9zu %9zu\n", secs, residentKb() / 1024.0,
                static_cast<double>(mallinfo2().uordblks) / 1048576.0, static_cast<unsigned long long>(good),
                t > 0 ? static_cast<double>(good - lastGood) / every : 0.0, points, win.w->recentCycles().rows().size());
    std::fflush(stdout);
    lastGood = good;
  }
  return 0;
}

// The window polling the virtual module; with `config`, the configuration
// tab after "读取全部" with one cell edited; with `scan`, after "扫描站点"
// found the stations of a bus (1, 5 and 9) and connected to them. The
// window's width and its connection bar's buttons are printed. With `en`,
// the window is switched to English first, as its menu does.
// The demo's alarms: CH1 over hh, CH2 over h, CH3 under l, CH4 over an
// information limit (acknowledged once raised); CH5 is open (sensor break).
alarms::AlarmRules demoAlarms() {
  alarms::AlarmRules r;
  auto& ch = r.stations[1].channels;
  ch[0].hh = alarms::Limit{-100, alarms::Severity::Critical};
  ch[0].h = alarms::Limit{-150, alarms::Severity::Major};
  ch[1].h = alarms::Limit{-100, alarms::Severity::Major};
  ch[2].l = alarms::Limit{3000, alarms::Severity::Minor};
  ch[3].h = alarms::Limit{-100, alarms::Severity::Info};
  return r;
}

int demo(int seconds, const std::string& variant, bool english) {
  QTemporaryDir logDir;
  const bool alarmed = variant.rfind("alarms", 0) == 0;
  Window win(logDir.path() + "/temperatures.csv", alarmed ? std::optional(demoAlarms()) : std::nullopt);
  if (english) {
    win.w->chooseLanguage(monitor::Language::English);
    wait(100);  // the widgets hear of it through posted events
  }
  std::unique_ptr<sim::BackgroundModule> module;
  if (variant == "scan") {
    sim::BackgroundModule::Config c;
    c.bus = sim::BackgroundModule::stations({1, 5, 9});
    c.linkPath = win.link;
    c.collectLog = false;
    std::string err;
    module = sim::BackgroundModule::start(c, err);
    if (!module) {
      std::fprintf(stderr, "virtual module: %s\n", err.c_str());
      return 1;
    }
  } else {
    module = startModule(win.link, 9600, true);
  }
  win.find<QComboBox>("trendWindow")->setCurrentIndex(0);  // 1 min
  if (variant == "scan") {
    auto* port = win.find<QComboBox>("port");
    port->setCurrentIndex(port->findData(kPort));
    win.find<QComboBox>("baud")->setCurrentText("9600");
    win.find<QComboBox>("period")->setCurrentIndex(0);
    std::printf("window %d px wide before the scan\n", win.w->frameGeometry().width());
    win.find<QPushButton>("scanStations")->click();
    for (int i = 0; i < 1200 && win.w->linkState() != monitor::LinkState::Polling; ++i) wait(100);
    // Station 5's CH3 beside station 1's lines.
    auto* compare = win.find<QComboBox>("compareStation");
    compare->setCurrentIndex(compare->findData(5));
    win.find<QComboBox>("compareChannel")->setCurrentIndex(2);
  } else {
    win.connectAt(9600, 0);
  }
  wait(800);
  win.find<QPushButton>("logButton")->click();
  if (variant == "config") {
    win.find<QTabWidget>("tabs")->setCurrentIndex(1);
    win.find<QPushButton>("readAll")->click();
    wait(1500);
    if (auto* t = win.find<QTableWidget>("configTable")) t->item(2, 2)->setText("-0.5");
  }
  if (alarmed) {
    wait(1500);
    const auto rows = win.w->alarms().rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].channel == "CH4") win.w->alarms().acknowledge(static_cast<int>(i));
    if (variant != "alarms") win.find<QTabWidget>("tabs")->setCurrentIndex(3);
    if (variant == "alarms-dialog") win.find<QPushButton>("alarmEdit")->click();
  }
  std::printf("window %dx%d px (frame %dx%d px, at least %dx%d)\n", win.w->width(), win.w->height(),
              win.w->frameGeometry().width(), win.w->frameGeometry().height(), win.w->minimumSizeHint().width(),
              win.w->minimumSizeHint().height());
  for (QPushButton* b : win.w->findChildren<QPushButton*>()) {
    if (!b->isVisible()) continue;
    const QRect r(b->mapTo(win.w.get(), QPoint(0, 0)), b->size());
    if (!win.w->rect().contains(r)) std::printf("  cut off: %s (%s)\n", qPrintable(b->text()), qPrintable(b->objectName()));
  }
  std::fflush(stdout);
  wait(seconds * 1000);
  return 0;
}

}  // namespace

// Qt's own dialogs as the windows show them (Chinese), for a look.
int dialogs(int seconds) {
  QFileDialog files(nullptr, QStringLiteral("导出图表 (PNG)"), QDir::tempPath(), QStringLiteral("PNG 图片 (*.png)"));
  files.setOption(QFileDialog::DontUseNativeDialog);
  files.setAcceptMode(QFileDialog::AcceptSave);
  files.move(20, 20);
  files.show();
  QMessageBox box(QMessageBox::Warning, QStringLiteral("QV64K/P/M 实时监视"), QStringLiteral("无法记录到文件:\n文件错误: /tmp/x.csv: 权限不够"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  box.move(700, 500);
  box.show();
  wait(seconds * 1000);
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode.empty()) {
    // Each part in a process of its own.
    int rc = 0;
    for (const char* part : {"rate", "stall", "memory", "idle"}) {
      const std::string cmd = std::string("\"") + argv[0] + "\" " + part;
      rc |= std::system(cmd.c_str());
    }
    return rc == 0 ? 0 : 1;
  }
  if (mode == "rate") return rate(argc > 2 ? std::atoi(argv[2]) : 5);
  QApplication app(argc, argv);
  ui::LoadQtChinese(app);  // as qv64k does (the monitor's window loads the language it shows)
  if (mode == "dialogs") return dialogs(argc > 2 ? std::atoi(argv[2]) : 10);
  if (mode == "stall") return stall(argc > 2 ? std::atoi(argv[2]) : 10);
  if (mode == "memory") return memory();
  // idle S N [PTY]: N stations (1-N) of an in-process module, or of the
  // qv64k-sim already listening on PTY.
  if (mode == "idle")
    return idle(argc > 2 ? std::atoi(argv[2]) : 60, argc > 3 ? std::max(1, std::atoi(argv[3])) : 1,
                argc > 4 ? argv[4] : nullptr);
  if (mode == "soak")
    return soak(argc > 2 ? std::atoi(argv[2]) : 1800, argc > 3 ? std::max(1, std::atoi(argv[3])) : 60,
                argc > 4 ? argv[4] : "");
  if (mode == "demo")
    return demo(argc > 2 ? std::atoi(argv[2]) : 10, argc > 3 ? argv[3] : "", argc > 4 && std::string(argv[4]) == "en");
  std::fprintf(stderr,
               "usage: bench_monitor [rate [S]|stall [S]|memory|idle [S [STATIONS [PTY]]]|soak [S [EVERY [PTY]]]|"
               "demo S]\n");
  return 2;
}
