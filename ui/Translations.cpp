#include "ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

QString LoadQtChinese(QCoreApplication& app) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  // Number formats stay as they are (the texts carry their own); only the
  // translation is wanted.
  auto* t = new QTranslator(&app);
  if (!t->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return {};
  }
  QCoreApplication::installTranslator(t);
  return t->filePath();
}

}  // namespace ui
