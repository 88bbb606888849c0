#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "platform/Seams.h"
#include "platform/StoredSerialLayer.h"
#include "platform/WindowTimer.h"

namespace platform {

QtWindowTimer::QtWindowTimer(QObject* parent) : WindowTimer(parent), timer_(new QTimer(this)) {
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &WindowTimer::tick);
}

bool QtWindowTimer::enabled() const { return timer_->isActive(); }

void QtWindowTimer::setEnabled(bool on) {
  if (on && !timer_->isActive()) {
    timer_->start();
  } else if (!on) {
    timer_->stop();
  }
}

int QtWindowTimer::interval() const { return timer_->interval(); }

void QtWindowTimer::setInterval(int ms) { timer_->setInterval(ms); }

void QtEventPump::processPending() { QCoreApplication::processEvents(); }

void QtMessageBoxes::show(const QString& text, const QString& title, MessageIcon icon) {
  QMessageBox::Icon qicon = QMessageBox::Information;
  if (icon == MessageIcon::Warning) qicon = QMessageBox::Warning;
  if (icon == MessageIcon::Critical) qicon = QMessageBox::Critical;
  QMessageBox box(qicon, title, text, QMessageBox::Ok);
  box.exec();
}

QString QtSettingsStore::get(const QString& app, const QString& section, const QString& key,
                             const QString& defaultValue) {
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, app, app);
  return s.value(section + "/" + key, defaultValue).toString();
}

void QtSettingsStore::save(const QString& app, const QString& section, const QString& key,
                           const QString& value) {
  QSettings s(QSettings::NativeFormat, QSettings::UserScope, app, app);
  s.setValue(section + "/" + key, value);
  s.sync();
}

void QtShellOpener::open(const QString& target, const QString& /*workingDir*/, int /*showMode*/) {
  QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

std::string StoredPortSettings::entry(int port) {
  return settings_.get(appName_, QStringLiteral("Ports"), QStringLiteral("COM%1").arg(port), QString())
      .toStdString();
}

QString applicationName() {
  const QString path = QCoreApplication::applicationFilePath();
  if (path.isEmpty()) return QStringLiteral("qv64k");
  return QFileInfo(path).completeBaseName();
}

}  // namespace platform
