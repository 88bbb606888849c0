/*
 * Gives the window tests a main window or a whole program that runs on fakes. The fakes are
 * members, and services() binds them into one ui::Services on first use. Tests set up the fakes,
 * start a window, then read back what the fakes recorded.
 */
#pragma once
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Recorders.h"
#include "ui/Services.h"
#include "ui/frmMain.h"

// Stands in the global namespace, where QString lives, so that GoogleTest finds it by
// argument-dependent lookup.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace uitest {

// The seams of both windows: manual clock, fake serial layer, recorders.
struct UiFixture : ::testing::Test {
  testsupport::ManualClock clock;
  testsupport::FakeSerialLayer serial;
  testsupport::RecordingMessageBoxes boxes;
  testsupport::MemorySettingsStore memorySettings;
  testsupport::RecordingShellOpener shell;
  // To use another store, change this before the first services() call, which binds the reference
  // for good.
  platform::SettingsStore* settings = &memorySettings;
  std::vector<platform::PortMapping> denied;  // devices this user "may not open"
  std::unique_ptr<ui::Services> svc;
  std::vector<std::unique_ptr<ui::frmMain>> windows;  // destroyed before the clock

  // Later calls return the same object. The denied list is read anew at each query, so changes to
  // it still count.
  ui::Services& services() {
    if (!svc)
      svc = std::make_unique<ui::Services>(ui::Services{
          serial, clock, clock, boxes, *settings, shell,
          [this]() -> std::unique_ptr<platform::WindowTimer> { return clock.createTimer(); },
          QStringLiteral("qv64k"), [this] { return denied; }});
    return *svc;
  }

  // A new start of the main window: created, loaded and shown.
  ui::frmMain& StartMain() {
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    windows.push_back(std::make_unique<ui::frmMain>(services()));
    ui::frmMain& w = *windows.back();
    w.Form_Load();
    w.show();
    return w;
  }

  QString stored(const char* key) { return memorySettings.get("qv64k", "Config", key, "<absent>"); }
  void store(const char* key, const QString& v) { memorySettings.save("qv64k", "Config", key, v); }
};

// A null widget fails the test but returns only from here; the caller runs on.
inline void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

}  // namespace uitest
