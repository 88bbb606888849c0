#pragma once
#include <QString>
#include <memory>

#include "platform/StoredSerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "ui/Services.h"

namespace ui {

// The real implementations of every seam, for the program and its start-up
// benchmark: the user's settings, this machine's serial ports, Qt's timers.
struct DesktopServices {
  explicit DesktopServices(const QString& appName) : serial(settings, appName), appName(appName) {}

  platform::QtSettingsStore settings;
  platform::StoredSerialLayer serial;
  platform::SteadyTickSource ticks;
  platform::QtEventPump pump;
  platform::QtMessageBoxes boxes;
  platform::QtShellOpener shell;
  QString appName;
  Services services{serial, ticks, pump, boxes, settings, shell,
                    [] { return std::make_unique<platform::QtWindowTimer>(); }, appName,
                    [this] { return serial.deniedDevices(); }};
};

}  // namespace ui
