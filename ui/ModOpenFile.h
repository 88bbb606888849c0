#pragma once
#include <QString>
#include <cstdint>

#include "platform/Seams.h"

// Opens a document or web address with the shell's default handler.
namespace ModOpenFile {

constexpr int32_t SW_SHOWNOACTIVATE = 4;

// The shell service is handed in so that tests can record the call. The
// outcome is not examined.
void ShellOpen(platform::ShellOpener& shell, const QString& document, const QString& workingDir,
               int32_t showMode);

}  // namespace ModOpenFile
