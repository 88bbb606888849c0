#pragma once
#include <QString>

class QCoreApplication;

namespace ui {

// Loads Qt's own Chinese texts (qtbase_zh_CN.qm: file dialogs, message-box
// buttons, context menus) into `app`, whatever the system's language: the
// windows are Chinese throughout. Returns the file loaded, empty when none
// was found (the dialogs then stay in English; nothing else changes).
QString LoadQtChinese(QCoreApplication& app);

}  // namespace ui
