#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/PortResolver.h"
#include "platform/Seams.h"
#include "platform/SerialLayer.h"
#include "platform/WindowTimer.h"

namespace ui {

// Everything the windows stand on, handed in from outside so that tests run
// them on a manual clock with fakes.
struct Services {
  platform::SerialLayer& serial;
  platform::TickSource& ticks;
  platform::EventPump& pump;
  platform::MessageBoxes& boxes;
  platform::SettingsStore& settings;
  platform::ShellOpener& shell;
  // Creates a stopped window timer.
  std::function<std::unique_ptr<platform::WindowTimer>()> makeTimer;
  // Application name for the settings store and message titles ("qv64k").
  QString appName;
  // Serial devices that exist but that this user may not open; none when unset.
  std::function<std::vector<platform::PortMapping>()> deniedPorts = {};
};

}  // namespace ui
