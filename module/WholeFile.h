#pragma once
#include <string>
#include <string_view>

#include "modbus/Result.h"

// Files that a command hands to the user whole (a configuration, a report):
// never half of one, never over what was not meant to be replaced.
namespace module {

// Whether `path` can take a new file, before any work is done for it: not a
// folder, FIFO or device, an existing file only with `overwrite`, in a folder
// that exists and may be written. Errors: FileError naming the path and why.
modbus::Result<void> checkWriteTarget(const std::string& path, bool overwrite);
// The same for a file that rows are appended to: an existing one must be a
// regular file that may be written.
modbus::Result<void> checkAppendTarget(const std::string& path);

// Writes to a temporary file beside `path` (path + ".tmp" and 6 digits),
// syncs it and renames it over, then syncs the folder, so a crash leaves
// the old file or the new one, never half of one. Without `overwrite` an
// existing file is refused (FileError, "exists"), also one that appears
// during the write; an overwritten file keeps its permissions. A failed
// write removes its temporary file; those of killed runs are removed by the
// next write to the same path once kStaleTempMinutes old.
inline constexpr int kStaleTempMinutes = 10;
modbus::Result<void> writeWholeFile(const std::string& path, std::string_view bytes, bool overwrite);

}  // namespace module
