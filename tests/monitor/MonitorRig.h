#pragma once
// The monitor window offscreen on the real POSIX serial layer, polling the
// virtual module on a pty that [Ports] maps to a COM number. Real time; every
// wait is bounded by the event waited for, with generous ceilings.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modbus/LineClock.h"
#include "monitor/ElidedLabel.h"
#include "monitor/MonitorWindow.h"
#include "platform/TickSource.h"
#include "sim/BackgroundModule.h"
#include "tests/support/Recorders.h"

namespace monitortest {

constexpr int kPort = 3;

// The cells of one CSV line; a trailing comma is a last, empty cell.
inline std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(s);
  while (std::getline(in, cell, ',')) out.push_back(cell);
  if (!s.empty() && s.back() == ',') out.emplace_back();
  return out;
}

// The column of a log named `name` ("station", "CH3"; a channel's name may
// carry its unit: "CH3 (°C)"); -1 when none.
inline int ColumnOf(const std::vector<std::string>& header, const std::string& name) {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name || header[i].rfind(name + " (", 0) == 0) return static_cast<int>(i);
  return -1;
}

// Runs the event loop until `pred` holds; false after `limitMs`.
inline bool waitFor(const std::function<bool()>& pred, int limitMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > limitMs) return false;
    QTest::qWait(5);
  }
  return true;
}

// Register values of the replies to the 16-temperature read that the module
// sent, in order (from its log: a TX after the RX of that request).
inline std::vector<std::vector<int16_t>> servedTemperatures(const sim::BackgroundModule& m, int station = 1) {
  char request[32], reply[16];
  std::snprintf(request, sizeof request, "RX %02X 03 00 28 00 10 ", station);
  std::snprintf(reply, sizeof reply, "TX %02X 03 20 ", station);
  std::vector<std::vector<int16_t>> out;
  bool asked = false;
  for (const std::string& line : m.log()) {
    if (line.find(" RX ") != std::string::npos) asked = line.find(request) != std::string::npos;
    const size_t at = line.find(reply);
    if (at == std::string::npos || !asked) continue;
    asked = false;
    std::vector<int> bytes;
    for (size_t i = at + 3; i + 1 < line.size() && line[i] != ' '; i += 3)
      bytes.push_back(std::stoi(line.substr(i, 2), nullptr, 16));
    if (bytes.size() != 37) continue;
    std::vector<int16_t> regs;
    for (int r = 0; r < 16; ++r) regs.push_back(static_cast<int16_t>(bytes[3 + 2 * r] << 8 | bytes[4 + 2 * r]));
    out.push_back(regs);
  }
  return out;
}

// What a label shows on screen (a cut-short label its shortened text).
inline QString Shown(QLabel* l) {
  if (auto* e = dynamic_cast<monitor::ElidedLabel*>(l)) return e->shownText();
  return l ? l->text() : QString();
}

struct MonitorRig {
  void SetUpRig() {
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    ASSERT_TRUE(QDir(dir.path()).mkdir("dev"));  // no other serial nodes
    link = (dir.path() + "/adapter").toStdString();
    store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(kPort), QString::fromStdString(link));
  }
  void TearDownRig() {
    w.reset();
    module.reset();
  }
  void startModule(sim::BackgroundModule::Config c = {}) {
    c.linkPath = link;
    if (c.loop.statePath.empty()) c.loop.statePath = (dir.path() + "/module.state").toStdString();
    std::string err;
    module = sim::BackgroundModule::start(c, err);
    ASSERT_TRUE(module) << err;
  }
  void openWindow() {
    services = std::make_unique<monitor::MonitorServices>(monitor::MonitorServices{
        .settings = *settings,
        .boxes = boxes,
        .ticks = ticks,
        .lineClock = lineClock,
        .appName = QStringLiteral("qv64k"),
        .devDir = (dir.path() + "/dev").toStdString(),
        .choosePath = [this](monitor::FileUse use, const QString& title, const QString& filter,
                             const QString& suggested) {
          uses.push_back(use);
          asked.push_back({use, title, filter, suggested});
          if (!paths.empty()) {
            const QString p = paths.front();
            paths.pop_front();
            return p;
          }
          return nextPath;
        },
        .responseTimeoutMs = responseTimeoutMs,
        .makeTimer = makeTimer,
        .alarmClock = alarmClock,
        .beep = beep});
    w = std::make_unique<monitor::MonitorWindow>(*services);
    w->show();
  }
  template <class T = QWidget>
  T* find(const char* name) const {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  void click(const char* name) {
    auto* b = find<QPushButton>(name);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  }
  // A label's whole text (cut-short labels keep it apart).
  QString text(const char* name) const {
    auto* l = find<QLabel>(name);
    if (auto* e = dynamic_cast<monitor::ElidedLabel*>(l)) return e->fullText();
    return l ? l->text() : QString();
  }
  // Chooses port, speed, station and period, then "连接".
  void connectAt(int baud = 9600, int station = 1, int periodIndex = 0) {
    auto* port = find<QComboBox>("port");
    ASSERT_NE(port, nullptr);
    const int i = port->findData(kPort);
    ASSERT_GE(i, 0) << "COM" << kPort << " not listed";
    port->setCurrentIndex(i);
    find<QComboBox>("baud")->setCurrentText(QString::number(baud));
    w->findChild<QSpinBox*>("station")->setValue(station);
    find<QComboBox>("period")->setCurrentIndex(periodIndex);
    click("connect");
  }
  bool waitCycles(uint64_t n, int limitMs = 20000) {
    return waitFor([&] { return w->board().goodCycles() >= n; }, limitMs);
  }

  // Generous for a loaded machine where the module answers: a reply ends by
  // its length long before. A test of a silent module sets 0 (the window's
  // own short time-out) before openWindow().
  int responseTimeoutMs = 2000;
  // The alarms' timers and clock (empty: the system's), and their sound.
  std::function<std::unique_ptr<platform::WindowTimer>()> makeTimer;
  alarms::AlarmClock* alarmClock = nullptr;
  std::function<void()> beep;
  QTemporaryDir dir;
  std::string link;
  testsupport::MemorySettingsStore store;
  platform::SettingsStore* settings = &store;  // the window's; a test may give it the real file
  testsupport::RecordingMessageBoxes boxes;
  platform::SteadyTickSource ticks;
  modbus::SteadyLineClock lineClock;
  QString nextPath;
  std::deque<QString> paths;  // answers of the file dialogs in turn, then nextPath
  std::vector<monitor::FileUse> uses;
  struct FileQuestion {
    monitor::FileUse use;
    QString title, filter, suggested;
  };
  std::vector<FileQuestion> asked;  // every file dialog's question, in turn
  std::unique_ptr<monitor::MonitorServices> services;
  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<monitor::MonitorWindow> w;
};

}  // namespace monitortest
