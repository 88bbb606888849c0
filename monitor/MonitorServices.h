#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "alarm/AlarmEngine.h"
#include "modbus/LineClock.h"
#include "platform/Seams.h"
#include "platform/TickSource.h"
#include "platform/WindowTimer.h"

namespace monitor {

enum class FileUse { Open, Write, Append };

// What the window stands on; tests pass their own.
struct MonitorServices {
  platform::SettingsStore& settings;
  platform::MessageBoxes& boxes;
  platform::TickSource& ticks;
  modbus::LineClock& lineClock;
  QString appName = QStringLiteral("qv64k");  // the tool's settings file
  std::string devDir = "/dev";
  // A file to open, to write (the user confirms replacing it) or to append
  // to (no such question); `suggested` is where the dialog starts. Empty
  // when the user cancels.
  std::function<QString(FileUse use, const QString& title, const QString& filter, const QString& suggested)>
      choosePath;
  // Response time-out of polls and configuration transfers; 0: each reply's
  // line time + 100 ms. Tests on a loaded machine give more.
  int responseTimeoutMs = 0;
  // The repeating timer of the alarms' blink; empty: a QTimer. Tests give a
  // manual clock's, so that they drive the blink without waiting.
  std::function<std::unique_ptr<platform::WindowTimer>()> makeTimer{};
  // The alarms' time (delays, events); null: the system's clocks.
  alarms::AlarmClock* alarmClock = nullptr;
  // The alarm sound; empty: the system's bell (QApplication::beep).
  std::function<void()> beep{};
};

// Settings section of the monitor in the tool's settings file.
inline const QString kSettingsSection = QStringLiteral("Monitor");
// Polling periods offered, ms (0: back to back).
inline constexpr int kPeriodsMs[] = {0, 500, 1000, 5000, 60000};
// Trend windows offered, ms (0: everything kept).
inline constexpr int64_t kWindowsMs[] = {60'000, 600'000, 3'600'000, 0};
// The windows' title, and that of their message boxes, in the language shown.
QString monitorTitle();

// The layers below speak UTF-8 std::string.
inline QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace monitor
