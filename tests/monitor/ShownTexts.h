#pragma once
// What a window says to its user, gathered from the widget tree, and the
// check that all of it is in one language. Any page or dialog can be walked:
// a new tab is covered as soon as it is part of the window.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "monitor/Language.h"

class QObject;
class QWidget;

namespace monitortest {

struct ShownText {
  QString where;  // object path and what kind of text ("connect: text")
  QString text;
};

// Every text of `root` and all below it: window titles, texts, tooltips,
// status tips, accessible names and descriptions, placeholders, tab texts,
// combo box items, table and header cells, menu and action texts, chart
// and axis titles. Objects named in `skip` are left out, with all below
// them. What the user typed or chose (a line edit's text, file names in a
// file dialog's list) is not the program's words and is left out too.
std::vector<ShownText> shownTexts(QWidget* root, const QStringList& skip = {});

// The texts that are not in `language`: in English, any with a Chinese
// character; in Chinese, any with an English word, beyond units, COMn,
// CHn, K, B, hex and the names in `identifiers` (file types, sensor types,
// the model). Paths are no words.
std::vector<ShownText> foreignTexts(const std::vector<ShownText>& texts, monitor::Language language,
                                    const QStringList& identifiers = {});

// For failure messages: one text a line.
QString listed(const std::vector<ShownText>& texts);

bool hasChinese(const QString& s);
// A button's or menu's text without its shortcut mark: "打开(&O)" is "打开", "&Open" is "Open".
QString withoutMnemonic(QString s);

}  // namespace monitortest
