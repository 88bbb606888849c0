// The PDF renderer, a library opened only when a PDF is written: blocks of
// text and tables laid out on A4 pages through pango and cairo. fontconfig
// finds a CJK font, and cairo embeds the subset it uses, so the file shows
// Chinese anywhere.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commission/PdfRenderer.h"

namespace {

using commission::pdf::Cell;
using commission::pdf::Color;

constexpr double kMm = 72.0 / 25.4;
constexpr double kPageW = 210 * kMm, kPageH = 297 * kMm;
constexpr double kLeft = 14 * kMm, kRight = 14 * kMm, kTop = 14 * kMm, kBottom = 16 * kMm;
constexpr double kWidth = kPageW - kLeft - kRight;
constexpr const char* kFont = "Noto Sans CJK SC, WenQuanYi Zen Hei, sans-serif";
constexpr Color kBlack{}, kGrey{0.45, 0.45, 0.45};

// Lays the blocks out; with `drawing` false it only counts (pages, the
// height of a group), and `unbounded` it is one page as long as it takes.
class Doc {
 public:
  Doc(cairo_t* cr, bool drawing, bool unbounded = false, int pages = 0, const char* footer = "%1 / %2")
      : cr_(cr), drawing_(drawing), unbounded_(unbounded), pages_(pages), footer_(footer) {}

  // Height the text takes in `width` at `size` points.
  double measure(const std::string& text, double width, double size, bool bold) {
    PangoLayout* l = layout(text, width, size, bold);
    int w = 0, h = 0;
    pango_layout_get_size(l, &w, &h);
    g_object_unref(l);
    return h / static_cast<double>(PANGO_SCALE);
  }
  void draw(const std::string& text, double x, double y, double width, double size, bool bold, Color c) {
    if (!drawing_) return;
    PangoLayout* l = layout(text, width, size, bold);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, l);
    g_object_unref(l);
  }
  // A paragraph at the cursor; a new page first when it does not fit.
  void paragraph(const std::string& text, double size, bool bold = false, Color c = kBlack, double after = 4) {
    const double h = measure(text, kWidth, size, bold);
    need(h);
    draw(text, kLeft, y_, kWidth, size, bold, c);
    y_ += h + after;
  }
  void rule() {
    if (!drawing_) {
      y_ += 6;
      return;
    }
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_set_line_width(cr_, 1.2);
    cairo_move_to(cr_, kLeft, y_);
    cairo_line_to(cr_, kLeft + kWidth, y_);
    cairo_stroke(cr_);
    y_ += 6;
  }
  // Columns by share of the width; the header comes again on a new page.
  void table(const std::vector<double>& shares, const std::vector<std::string>& header,
             const std::vector<std::vector<Cell>>& rows, double size = 8) {
    std::vector<double> w;
    double total = 0;
    for (double s : shares) total += s;
    for (double s : shares) w.push_back(kWidth * s / total);
    auto rowHeight = [&](const std::vector<Cell>& r) {
      double h = 0;
      for (size_t i = 0; i < r.size() && i < w.size(); ++i) h = std::max(h, measure(r[i].text, w[i] - 6, size, r[i].bold));
      return h + 4;
    };
    std::vector<Cell> head;
    for (const std::string& s : header) head.push_back({s.c_str(), kBlack, 1});
    auto drawRow = [&](const std::vector<Cell>& r, bool shaded) {
      const double h = rowHeight(r);
      double x = kLeft;
      for (size_t i = 0; i < w.size() && drawing_; ++i) {
        if (shaded) {
          cairo_set_source_rgb(cr_, 0.91, 0.91, 0.91);
          cairo_rectangle(cr_, x, y_, w[i], h);
          cairo_fill(cr_);
        }
        cairo_set_source_rgb(cr_, 0.45, 0.45, 0.45);
        cairo_set_line_width(cr_, 0.5);
        cairo_rectangle(cr_, x, y_, w[i], h);
        cairo_stroke(cr_);
        if (i < r.size()) draw(r[i].text, x + 3, y_ + 2, w[i] - 6, size, r[i].bold, r[i].color);
        x += w[i];
      }
      y_ += h;
    };
    need(rowHeight(head) + (rows.empty() ? 0 : rowHeight(rows[0])));
    drawRow(head, true);
    for (const auto& r : rows) {
      if (!unbounded_ && y_ + rowHeight(r) > kPageH - kBottom) {
        newPage();
        drawRow(head, true);
      }
      drawRow(r, false);
    }
    y_ += 6;
  }
  void need(double h) {
    if (!unbounded_ && y_ + h > kPageH - kBottom && y_ > kTop) newPage();
  }
  void newPage() {
    footer();
    if (drawing_) cairo_show_page(cr_);
    ++page_;
    y_ = kTop;
  }
  void footer() {
    std::string text = footer_;
    for (const auto& [mark, n] : {std::pair{"%1", page_}, std::pair{"%2", pages_}})
      if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, std::to_string(n));
    draw(text, kLeft, kPageH - kBottom + 6, kWidth, 7.5, false, kGrey);
  }
  double y() const { return y_; }
  int page() const { return page_; }
  void space(double h) { y_ += h; }
  static constexpr double kUsable = kPageH - kTop - kBottom;

 private:
  PangoLayout* layout(const std::string& text, double width, double size, bool bold) {
    PangoLayout* l = pango_cairo_create_layout(cr_);
    PangoFontDescription* f = pango_font_description_from_string(kFont);
    pango_font_description_set_size(f, static_cast<int>(size * PANGO_SCALE));
    if (bold) pango_font_description_set_weight(f, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(l, f);
    pango_font_description_free(f);
    pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    // Left to right whatever the text's first letter: a label's own bidi
    // text comes isolated (FSI .. PDI) and turns nothing around it.
    pango_layout_set_auto_dir(l, FALSE);
    pango_layout_set_text(l, text.c_str(), -1);
    return l;
  }
  cairo_t* cr_;
  bool drawing_, unbounded_;
  int pages_;
  std::string footer_;
  double y_ = kTop;
  int page_ = 1;
};

struct Output {
  commission::pdf::Sink sink;
  void* closure;
};

cairo_status_t handOn(void* closure, const unsigned char* data, unsigned int length) {
  const Output* o = static_cast<const Output*>(closure);
  return o->sink(o->closure, data, length) == 0 ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

void render(Doc& d, const commission::pdf::Block& b) {
  using namespace commission::pdf;
  switch (b.kind) {
    case kParagraph: d.paragraph(b.text.text, b.size, b.text.bold != 0, b.text.color, b.height); break;
    case kRule: d.rule(); break;
    case kSpace: d.space(b.height); break;
    case kNeed: d.need(b.height); break;
    case kTable: {
      const std::vector<double> shares(b.shares, b.shares + b.columns);
      const std::vector<std::string> header(b.header, b.header + b.columns);
      std::vector<std::vector<Cell>> rows;
      for (size_t r = 0; r < b.rows; ++r) rows.emplace_back(b.cells + r * b.columns, b.cells + (r + 1) * b.columns);
      d.table(shares, header, rows, b.size);
      break;
    }
    default: break;  // kKeep: laid out by renderAll
  }
}

// The blocks [from, to); a group starts on a new page when it does not fit
// on this one.
void renderAll(Doc& d, cairo_t* cr, const commission::pdf::Block* blocks, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const commission::pdf::Block& b = blocks[i];
    if (b.kind != commission::pdf::kKeep) {
      render(d, b);
      continue;
    }
    const size_t end = std::min(to, i + 1 + b.rows);
    Doc measure(cr, false, true);
    renderAll(measure, cr, blocks, i + 1, end);
    // Taller than a page: it starts on a new one, split once at most.
    d.need(std::min(measure.y() - kTop, Doc::kUsable));
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int qv64k_pdf_render_3(const commission::pdf::Document* doc,
                                                                        commission::pdf::Sink sink, void* closure,
                                                                        char* error, size_t errorSize) {
  Output out{sink, closure};
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(handOn, &out, kPageW, kPageH);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, doc->title);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, doc->creator);
  cairo_t* cr = cairo_create(surface);
  {
    // Once to count the pages (the footer names them), once to draw them.
    Doc count(cr, false);
    renderAll(count, cr, doc->blocks, 0, doc->count);
    Doc d(cr, true, false, count.page(), doc->footer ? doc->footer : "%1 / %2");
    renderAll(d, cr, doc->blocks, 0, doc->count);
    d.footer();
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (st == CAIRO_STATUS_SUCCESS) return 0;
  if (errorSize > 0) std::snprintf(error, errorSize, "%s", cairo_status_to_string(st));
  return 1;
}
