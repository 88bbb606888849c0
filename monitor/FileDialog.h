#pragma once
#include <QString>
#include <memory>

#include "monitor/MonitorServices.h"

class QFileDialog;

namespace monitor {

// The file dialog behind MonitorServices::choosePath in the program: Qt's
// own, made here so that tests look at the very dialog a user gets.
std::unique_ptr<QFileDialog> makeFileDialog(FileUse use, const QString& title, const QString& filter,
                                            const QString& suggested);
// Shows it and waits; empty when cancelled.
QString askPath(FileUse use, const QString& title, const QString& filter, const QString& suggested);

}  // namespace monitor
