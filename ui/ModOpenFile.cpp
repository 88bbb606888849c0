/*
 * Passes the document, working directory and show mode on to the shell service.
 */
#include "ui/ModOpenFile.h"

namespace ModOpenFile {

void ShellOpen(platform::ShellOpener& shell, const QString& document, const QString& workingDir,
               int32_t showMode) {
  shell.open(document, workingDir, showMode);
}

}  // namespace ModOpenFile
