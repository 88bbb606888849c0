/*
 * Builds Qt's file chooser for one use and runs it: askPath gets a dialog from makeFileDialog,
 * blocks in exec() and returns a single path, or an empty string.
 */
#include "monitor/FileDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace monitor {

std::unique_ptr<QFileDialog> makeFileDialog(FileUse use, const QString& title, const QString& filter,
                                            const QString& suggested) {
  auto d = std::make_unique<QFileDialog>(nullptr, title, suggested, filter);
  d->setObjectName("fileDialog");
  if (use == FileUse::Open) {
    d->setAcceptMode(QFileDialog::AcceptOpen);
    d->setFileMode(QFileDialog::ExistingFile);
  } else {
    // Each use but Open comes here; AnyFile accepts a name that does not exist yet.
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setFileMode(QFileDialog::AnyFile);
  }
  // A log is continued, never replaced: no question.
  if (use == FileUse::Append) d->setOption(QFileDialog::DontConfirmOverwrite);
  return d;
}

QString askPath(FileUse use, const QString& title, const QString& filter, const QString& suggested) {
  const auto d = makeFileDialog(use, title, filter, suggested);
  if (d->exec() != QDialog::Accepted) return {};
  const QStringList chosen = d->selectedFiles();
  // An accepted dialog with no selection gives the same empty answer as a cancelled one.
  return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace monitor
