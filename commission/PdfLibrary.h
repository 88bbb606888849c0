#pragma once
#include <string>

#include "commission/PdfRenderer.h"
#include "modbus/Result.h"

// Where the PDF renderer is and opening it, at the moment a PDF is asked for.
namespace commission {

// libqv64k-pdf.so in lib/qv64k beside the running program's folder: the
// package's /usr/lib/qv64k for /usr/bin/qv64k-cli, build/lib/qv64k for
// build/app/qv64k-cli. Empty when the program's path is unknown.
std::string pdfLibraryBesideProgram();

// Opens `path` (empty: pdfLibraryBesideProgram()) and finds its renderer; it
// stays loaded for the rest of the process. Errors: FileError naming the
// library and what the system said.
modbus::Result<pdf::RenderFn> loadPdfRenderer(const std::string& path);

}  // namespace commission
