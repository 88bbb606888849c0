#include "monitor/Language.h"

#include "monitor/MonitorServices.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace monitor {

QString languageKey(Language l) { return l == Language::English ? QStringLiteral("en") : QStringLiteral("zh"); }

std::optional<Language> languageOfKey(const QString& key) {
  if (key == QStringLiteral("en")) return Language::English;
  if (key == QStringLiteral("zh")) return Language::Chinese;
  return std::nullopt;
}

Language shownLanguage() {
  // The translation carries its own language code: whatever is installed,
  // the texts and this answer agree.
  const QString code = QCoreApplication::translate("monitor::Language", "zh", "code of the language of this translation");
  return code == QStringLiteral("en") ? Language::English : Language::Chinese;
}

QString describeShown(const modbus::Error& e) {
  return QString::fromStdString(shownLanguage() == Language::English ? modbus::describe(e) : modbus::describeChinese(e));
}

Translations::Translations() = default;

Translations::~Translations() { removeAll(); }

void Translations::removeAll() {
  if (own_) QCoreApplication::removeTranslator(own_.get());
  if (qt_) QCoreApplication::removeTranslator(qt_.get());
  own_.reset();
  qt_.reset();
}

bool Translations::use(Language l) {
  removeAll();
  language_ = Language::Chinese;
  // Qt's own texts in either language: without qtbase_en the dialogs would
  // follow the system's locale, not the choice.
  auto qt = std::make_unique<QTranslator>();
  const QString qtName = l == Language::English ? QStringLiteral("qtbase_en") : QStringLiteral("qtbase_zh_CN");
  if (qt->load(qtName, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt.get());
    qt_ = std::move(qt);
  }
  if (l == Language::Chinese) return true;  // the sources' own language
  auto own = std::make_unique<QTranslator>();
  if (!own->load(QStringLiteral(":/i18n/qv64k-monitor_en.qm"))) return false;
  QCoreApplication::installTranslator(own.get());
  own_ = std::move(own);
  language_ = l;
  return true;
}


QString monitorTitle() { return QCoreApplication::translate("monitor::MonitorWindow", "QV64K/P/M 实时监视"); }

}  // namespace monitor
