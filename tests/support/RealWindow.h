#pragma once
// The main window offscreen on the real POSIX serial layer and real Qt timers,
// for end-to-end fixtures to derive from. Header-only: the tests that use it
// link the ui library.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>

#include "platform/StoredSerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "tests/support/Recorders.h"
#include "ui/Services.h"
#include "ui/frmMain.h"

namespace testsupport {

struct RealWindow {
  // Builds the window on the ports that `store` maps (and the nodes under
  // devDir), then loads and shows it.
  void loadWindow(const std::string& devDir = "/dev") {
    sio = std::make_unique<platform::StoredSerialLayer>(store, "qv64k", devDir);
    services = std::make_unique<ui::Services>(ui::Services{
        *sio, ticks, pump, boxes, store, shell,
        [] { return std::make_unique<platform::QtWindowTimer>(); }, QStringLiteral("qv64k"),
        [this] { return sio->deniedDevices(); }});
    if (accessCheck) sio->setAccessCheck(accessCheck);
    w = std::make_unique<ui::frmMain>(*services);
    w->Form_Load();
    w->show();
  }
  void mapPort(int n, const std::string& path) {
    store.save("qv64k", "Ports", QStringLiteral("COM%1").arg(n), QString::fromStdString(path));
  }
  void click(const char* name) {
    QWidget* b = w->control(name);
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  }

  // Put in before loadWindow: which devices this user may not open.
  platform::PosixSerialLayer::AccessCheck accessCheck;
  MemorySettingsStore store;
  platform::SteadyTickSource ticks;
  platform::QtEventPump pump;
  RecordingMessageBoxes boxes;
  RecordingShellOpener shell;
  std::unique_ptr<platform::StoredSerialLayer> sio;
  std::unique_ptr<ui::Services> services;
  std::unique_ptr<ui::frmMain> w;
};

}  // namespace testsupport
