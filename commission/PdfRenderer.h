#pragma once
#include <cstddef>

// What crosses from the program into the PDF renderer, a library of its own
// (libqv64k-pdf.so, pango and cairo) that is opened only when a PDF is
// written, so that no other command loads them. Plain data and one C
// function: the program links its C++ runtime statically, the library does
// not share it.
namespace commission::pdf {

struct Color {
  double r = 0, g = 0, b = 0;
};

struct Cell {
  const char* text = "";
  Color color;
  int bold = 0;
};

enum BlockKind : int {
  kParagraph = 1,  // `text` at `size` points, `height` points below it; a new page first if it does not fit
  kRule = 2,       // a line across the page
  kTable = 3,      // columns by share of the width, the header again on a new page
  kSpace = 4,      // `height` points down
  kNeed = 5,       // a new page unless `height` points still fit
  kKeep = 6,       // the next `rows` blocks on one page: a new page first unless they fit (taller: split once)
};

struct Block {
  int kind = kParagraph;
  double size = 10;
  double height = 0;
  Cell text;
  size_t columns = 0, rows = 0;
  const double* shares = nullptr;      // columns
  const char* const* header = nullptr;  // columns
  const Cell* cells = nullptr;          // rows x columns, row by row
};

// A4, the blocks in order, `footer` at each page's foot.
struct Document {
  const char* title = "";
  const char* creator = "";
  const Block* blocks = nullptr;
  size_t count = 0;
  // The page's foot in the report's language: %1 the page, %2 the pages.
  const char* footer = "%1 / %2";
};

// Takes the PDF's bytes as they are made; 0 to go on.
using Sink = int (*)(void* closure, const unsigned char* data, size_t length);
// 0 when the whole PDF went to `sink`; otherwise a message in `error`
// (at most errorSize bytes with its terminating zero).
using RenderFn = int (*)(const Document* doc, Sink sink, void* closure, char* error, size_t errorSize);

// The renderer's one symbol; its number changes with these structs.
inline constexpr const char* kRenderSymbol = "qv64k_pdf_render_3";
inline constexpr const char* kLibraryName = "libqv64k-pdf.so";

}  // namespace commission::pdf
