#include "ui/Startup.h"

#include <QGuiApplication>

namespace ui {

namespace {
// Brings a shown window to the front and gives it the focus. The offscreen
// platform of the tests has no stacking order to change.
void BringForward(QWidget* w) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
  w->activateWindow();
}
}  // namespace

Startup::Startup(Services& services, std::function<void()> quit, QObject* parent)
    : QObject(parent), svc_(services), quit_(std::move(quit)) {}

Startup::~Startup() {
  ended_ = true;  // tearing down is no reason to report the end again
  delete main_.data();
  delete splash_.data();
}

void Startup::Main() {
  state_.AllowSplashTimer = true;
  splash_ = new frmSplash(svc_, state_, [this] { ShowMain(); });
  splash_->setAttribute(Qt::WA_DeleteOnClose);
  connect(splash_, &frmSplash::closed, this, [this] {
    splashOpen_ = false;
    CheckLastWindow();
  });
  splashOpen_ = true;
  CentreOnScreen(splash_);
  splash_->show();
  BringForward(splash_);
}

void Startup::ShowMain() {
  if (!main_) {
    if (mainShown_) return;  // shown once; a closed main window stays closed
    main_ = new frmMain(svc_);
    main_->setAttribute(Qt::WA_DeleteOnClose);
    connect(main_, &frmMain::unloaded, this, [this] {
      mainOpen_ = false;
      CheckLastWindow();
    });
    mainOpen_ = true;
    main_->Form_Load();
  }
  if (!main_ || !mainOpen_) return;
  mainShown_ = true;
  CentreOnScreen(main_);
  main_->show();
  BringForward(main_);
}

void Startup::CheckLastWindow() {
  if (ended_ || splashOpen_ || mainOpen_) return;
  ended_ = true;
  if (quit_) quit_();
}

}  // namespace ui
