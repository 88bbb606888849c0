/*
 * Puts Qt behind the program's interfaces for timers, events, message boxes, settings and opening
 * documents. Settings are read through a reader kept per application and rebuilt when its list of
 * candidate files changes. A save edits the text of the first file in that list, replaces the file
 * and then calls forget() on the same reader. Serial port entries are looked up through the
 * settings store too.
 */
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "platform/IniEdit.h"
#include "platform/IniPortSettings.h"
#include "platform/Seams.h"
#include "platform/StoredSerialLayer.h"
#include "platform/WindowTimer.h"

namespace platform {

// The QTimer is a child of this object, so Qt deletes it along with its parent.
QtWindowTimer::QtWindowTimer(QObject* parent) : WindowTimer(parent), timer_(new QTimer(this)) {
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &WindowTimer::tick);
}

bool QtWindowTimer::enabled() const { return timer_->isActive(); }

void QtWindowTimer::setEnabled(bool on) {
  // Starting a running QTimer begins its interval again, so enabling twice would put off the next
  // tick.
  if (on && !timer_->isActive()) {
    timer_->start();
  } else if (!on) {
    timer_->stop();
  }
}

int QtWindowTimer::interval() const { return timer_->interval(); }

void QtWindowTimer::setInterval(int ms) { timer_->setInterval(ms); }

// Handlers run inside this call, so the caller's state may have changed when it returns.
void QtEventPump::processPending() { QCoreApplication::processEvents(); }

std::unique_ptr<QMessageBox> QtMessageBoxes::make(const QString& text, const QString& title, MessageIcon icon) {
  QMessageBox::Icon qicon = QMessageBox::Information;
  if (icon == MessageIcon::Warning) qicon = QMessageBox::Warning;
  if (icon == MessageIcon::Critical) qicon = QMessageBox::Critical;
  return std::make_unique<QMessageBox>(qicon, title, text, QMessageBox::Ok);
}

void QtMessageBoxes::show(const QString& text, const QString& title, MessageIcon icon) { make(text, title, icon)->exec(); }

// Constructor and destructor are defined here because the header only declares IniPortSettings,
// and unique_ptr needs the full type to delete it.
QtSettingsStore::QtSettingsStore() = default;
QtSettingsStore::~QtSettingsStore() = default;

namespace {

std::string fullKey(const QString& section, const QString& key) {
  const bool general = section.isEmpty() || section == QStringLiteral("General");
  // Section "Ports" with key "COM3" gives "Ports/COM3"; an empty section or "General" gives the
  // bare key.
  return ((general ? QString() : section + "/") + key).toStdString();
}

}  // namespace

IniPortSettings& QtSettingsStore::reader(const QString& app) {
  // The files follow XDG_CONFIG_HOME as it is now (tests change it).
  std::vector<std::string> files = IniPortSettings::windowFiles(app.toStdString());
  Reader& r = readers_[app];
  if (!r.ini || r.files != files) {
    // Copied before the list is moved into the new reader, as the next call compares against this
    // copy.
    r.files = files;
    r.ini = std::make_unique<IniPortSettings>(std::move(files));
  }
  return *r.ini;
}

QString QtSettingsStore::get(const QString& app, const QString& section, const QString& key,
                             const QString& defaultValue) {
  const auto v = reader(app).value(fullKey(section, key));
  return v ? QString::fromStdString(*v) : defaultValue;
}

void QtSettingsStore::save(const QString& app, const QString& section, const QString& key,
                           const QString& value) {
  IniPortSettings& ini = reader(app);
  QString path = QString::fromStdString(IniPortSettings::windowFiles(app.toStdString()).front());
  // Through a symbolic link, the file it names is what changes.
  for (int hops = 0; hops < 16 && QFileInfo(path).isSymLink(); ++hops) path = QFileInfo(path).symLinkTarget();
  const QFileInfo info(path);
  // The folder must exist before the lock file can be created in it.
  if (!QDir().mkpath(info.absolutePath())) return;
  QLockFile lock(path + ".lock");
  lock.setStaleLockTime(10000);
  (void)lock.tryLock(2000);  // a stuck lock must not lose the value: the rename below is whole anyway
  if (info.exists() && !info.isFile()) return;  // a FIFO or device: nothing to edit
  // Stays empty when there is no file yet, and the edit then starts from empty text.
  QByteArray before;
  if (info.exists()) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return;  // never replace what could not be read
    before = in.readAll();
    if (in.error() != QFileDevice::NoError) return;
  }
  const std::string after = setIniValue(std::string_view(before.constData(), static_cast<size_t>(before.size())),
                                        section.toStdString(), key.toStdString(), value.toStdString());
  // An unchanged text is not written, so the file keeps its modification time.
  if (after.size() == static_cast<size_t>(before.size()) && after == before.toStdString()) return;
  // Its mode stays; a file made read-only stays as it is, and says why.
  std::string error;
  if (!replaceIniFile(path.toStdString(), after, error)) qWarning("%s", error.c_str());
  // Reached after a failed replacement as well.
  ini.forget();
}

void QtShellOpener::open(const QString& target, const QString& /*workingDir*/, int /*showMode*/) {
  QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

std::string StoredPortSettings::entry(int port) {
  // Port 3 is looked up as COM3 in section Ports; without an entry the result is empty.
  return settings_.get(appName_, QStringLiteral("Ports"), QStringLiteral("COM%1").arg(port), QString())
      .toStdString();
}

QString applicationName() {
  const QString path = QCoreApplication::applicationFilePath();
  if (path.isEmpty()) return QStringLiteral("qv64k");
  // Only the last suffix is cut: "tool.v2.exe" gives "tool.v2".
  return QFileInfo(path).completeBaseName();
}

}  // namespace platform
