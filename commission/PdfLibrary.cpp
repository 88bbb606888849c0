/*
 * Finds the PDF renderer relative to the running executable and opens it on demand, so the program
 * can start without it; each failure becomes a FileError naming the library and the reason.
 */
#include "commission/PdfLibrary.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace commission {

std::string pdfLibraryBesideProgram() {
  std::error_code ec;
  // The link gives the real executable, so starting the program through a symlink elsewhere still
  // finds the library.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return {};
  return (program.parent_path().parent_path() / "lib" / "qv64k" / pdf::kLibraryName).string();
}

modbus::Result<pdf::RenderFn> loadPdfRenderer(const std::string& pathIn) {
  const std::string path = pathIn.empty() ? pdfLibraryBesideProgram() : pathIn;
  auto missing = [&](const std::string& why) {
    return modbus::makeError(modbus::Status::FileError,
                             "the PDF renderer " + (path.empty() ? std::string(pdf::kLibraryName) : path) +
                                 " cannot be loaded (" + why + "); install it with the program, or name the report .html");
  };
  if (path.empty()) return missing("the program's own path is unknown");
  // Never closed: pango and glib register their types for the process.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    return missing(e ? e : "dlopen failed");
  }
  void* fn = dlsym(handle, pdf::kRenderSymbol);
  if (!fn) return missing(std::string("no ") + pdf::kRenderSymbol + ": another version");
  return reinterpret_cast<pdf::RenderFn>(fn);
}

}  // namespace commission
