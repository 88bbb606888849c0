// The report as PDF through pango and cairo: fontconfig finds a CJK font, and
// cairo embeds the subset it uses, so the file shows Chinese anywhere.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "commission/Report.h"

namespace commission {

using modbus::makeError;
using modbus::Status;

bool pdfAvailable() { return true; }

namespace {

constexpr double kMm = 72.0 / 25.4;
constexpr double kPageW = 210 * kMm, kPageH = 297 * kMm;
constexpr double kLeft = 14 * kMm, kRight = 14 * kMm, kTop = 14 * kMm, kBottom = 16 * kMm;
constexpr double kWidth = kPageW - kLeft - kRight;
constexpr const char* kFont = "Noto Sans CJK SC, WenQuanYi Zen Hei, sans-serif";

struct Color {
  double r = 0, g = 0, b = 0;
};
constexpr Color kBlack{}, kGreen{0.04, 0.42, 0.04}, kRed{0.7, 0, 0}, kGrey{0.45, 0.45, 0.45};

struct Cell {
  std::string text;
  Color color = kBlack;
  bool bold = false;
};

class Doc {
 public:
  explicit Doc(cairo_t* cr) : cr_(cr) {}

  // Height the text takes in `width` at `size` points.
  double measure(const std::string& text, double width, double size, bool bold) {
    PangoLayout* l = layout(text, width, size, bold);
    int w = 0, h = 0;
    pango_layout_get_size(l, &w, &h);
    g_object_unref(l);
    return h / static_cast<double>(PANGO_SCALE);
  }
  void draw(const std::string& text, double x, double y, double width, double size, bool bold, Color c) {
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
    for (const std::string& s : header) head.push_back({s, kBlack, true});
    auto drawRow = [&](const std::vector<Cell>& r, bool shaded) {
      const double h = rowHeight(r);
      double x = kLeft;
      for (size_t i = 0; i < w.size(); ++i) {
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
      if (y_ + rowHeight(r) > kPageH - kBottom) {
        newPage();
        drawRow(head, true);
      }
      drawRow(r, false);
    }
    y_ += 6;
  }
  void need(double h) {
    if (y_ + h > kPageH - kBottom && y_ > kTop) newPage();
  }
  void newPage() {
    footer();
    cairo_show_page(cr_);
    ++page_;
    y_ = kTop;
  }
  void footer() {
    draw("第 " + std::to_string(page_) + " 页", kLeft, kPageH - kBottom + 6, kWidth, 7.5, false, kGrey);
  }
  double y() const { return y_; }
  void space(double h) { y_ += h; }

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
    pango_layout_set_text(l, text.c_str(), -1);
    return l;
  }
  cairo_t* cr_;
  double y_ = kTop;
  int page_ = 1;
};

Color resultColor(const ModuleResult& m) { return m.passed() ? kGreen : kRed; }

void moduleSection(Doc& d, const ModuleResult& m, bool dryRun) {
  d.need(120);
  d.paragraph(headingOf(m) + "：" + resultZh(m, dryRun), 12, true, resultColor(m), 3);
  if (m.failedStep || m.error) {
    std::string s;
    if (m.failedStep) s = std::string("停在：") + stepNameZh(*m.failedStep) + "（" + stepName(*m.failedStep) + "）";
    if (m.error) s += "　" + modbus::describe(*m.error);
    d.paragraph(s, 8.5, false, kRed);
  }
  std::vector<std::vector<Cell>> info;
  info.push_back({{"型号"}, {m.identity ? m.identity->model : "—"}, {"固件"}, {m.identity ? hex4(m.identity->firmware) : "—"}});
  info.push_back({{"随机识别码"},
                  {m.randomId ? std::to_string(*m.randomId) + "（" + hex4(*m.randomId) + "）" : "—"},
                  {"站号"},
                  {m.config ? std::to_string(m.config->comm.station) : std::to_string(m.station)}});
  if (m.config) {
    const module::CommConfig& c = m.config->comm;
    info.push_back({{"波特率"}, {module::busSpeedText(c.busSpeedCode)}, {"校验 / 停止位"},
                    {module::parityText(c.parityCode) + " / " + module::stopBitsText(c.stopBitsCode)}});
  }
  size_t settings = 0;
  for (const module::Difference& d2 : m.written) settings += !(m.readdressed && d2.field == "station" && d2.have == "1");
  std::string w;
  if (m.readdressed) w += "新模块，站号 1 改为 " + std::to_string(m.station) + "；";
  if (m.configured || dryRun)
    w += settings == 0 ? (dryRun ? "无需写入" : "配置已一致，未写入")
                       : std::string(dryRun ? "将写入 " : "已写入并回读 ") + std::to_string(settings) + " 项设置";
  info.push_back({{"写入"}, {w.empty() ? "—" : w}, {"读数次数"}, {std::to_string(m.readings.size())}});
  d.table({18, 32, 18, 32}, {"项目", "值", "项目", "值"}, info);
  if (m.outcome && !m.outcome->ok() && !m.outcome->settings.empty()) {
    std::string s = "写入中断，各项设置：";
    for (const std::string& l : module::settingLines(*m.outcome)) s += "\n" + l;
    d.paragraph(s, 8, false, kRed);
  }

  if (m.config) {
    std::vector<bool> marked(module::kChannels, false);
    for (const CheckResult& c : m.checks)
      if (!c.pass)
        for (int ch : c.channels) marked[static_cast<size_t>(ch)] = true;
    std::vector<std::vector<Cell>> rows;
    for (size_t i = 0; i < module::kChannels; ++i) {
      const module::ChannelConfig& ch = m.config->channels[i];
      std::string rd;
      bool fault = false;
      if (!ch.enabled) rd = "（未启用）";
      else
        for (const Readings& r : m.readings) {
          rd += (rd.empty() ? "" : " ") + (r[i].fault() ? std::string("故障") : r[i].text());
          fault = fault || r[i].fault();
        }
      const Color c = !ch.enabled ? kGrey : marked[i] || fault ? kRed : kBlack;
      rows.push_back({{"CH" + std::to_string(i + 1), c, marked[i]}, {module::typeText(ch.typeCode), c},
                      {ch.enabled ? "是" : "否", c}, {module::tenthsText(ch.offsetTenths), c},
                      {std::to_string(ch.k), c}, {std::to_string(ch.b), c}, {unitOf(ch.typeCode), c}, {rd, c}});
    }
    d.table({7, 11, 6, 7, 7, 7, 6, 49}, {"通道", "类型", "启用", "偏移", "K", "B", "单位", "读数"}, rows, 7.5);
  }
  if (!m.checks.empty()) {
    std::vector<std::vector<Cell>> rows;
    for (const CheckResult& c : m.checks)
      rows.push_back({{checkNameZh(c.name)}, {c.pass ? "通过" : "未通过", c.pass ? kGreen : kRed, true}, {c.detail}});
    d.table({22, 12, 66}, {"检查", "结果", "说明"}, rows);
  }
  d.space(6);
}

cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

modbus::Result<std::string> reportPdf(const ReportData& r) {
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendTo, &bytes, kPageW, kPageH);
  const bool comm = r.kind == ReportData::Kind::Commissioning;
  const std::string title = std::string("QV64K 温度变送模块 ") + (comm ? "调试报告" : "状态报告") +
                            (r.planName.empty() ? "" : "：" + r.planName);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "qv64k-cli");
  cairo_t* cr = cairo_create(surface);
  {
    Doc d(cr);
    d.paragraph(title, 16, true, kBlack, 2);
    d.rule();
    std::vector<std::vector<Cell>> meta;
    if (!r.planName.empty()) meta.push_back({{"方案"}, {r.planName + (r.dryRun ? "（预演，未写入）" : "")}});
    meta.push_back({{"日期"}, {r.date}});
    const char* parity = r.line.parity == modbus::Parity::None ? "无校验" : r.line.parity == modbus::Parity::Odd ? "奇校验" : "偶校验";
    meta.push_back({{"端口 / 通信参数"}, {r.port + "，" + std::to_string(r.line.baud) + " bit/s，" + parity + "，" +
                                         std::to_string(r.line.stopBits) + " 位停止位"}});
    size_t passed = 0, failed = 0, notReached = 0;
    for (const ModuleResult& m : r.modules) {
      passed += m.state == ModuleResult::State::Passed;
      failed += m.state == ModuleResult::State::Failed;
      notReached += m.state == ModuleResult::State::NotReached;
    }
    meta.push_back({{"结果"}, {"模块 " + std::to_string(r.modules.size()) + " 个：通过 " + std::to_string(passed) +
                                "，未通过 " + std::to_string(failed) + "，未进行 " + std::to_string(notReached)}});
    d.table({22, 78}, {"项目", "内容"}, meta, 9);

    d.need(80);
    d.paragraph("汇总", 12, true, kBlack, 3);
    std::vector<std::vector<Cell>> sum;
    for (const ModuleResult& m : r.modules) {
      const std::string note = summaryNoteZh(m);
      sum.push_back({{m.label}, {std::to_string(m.station)}, {m.identity ? m.identity->model : "—"},
                     {resultZh(m, r.dryRun), resultColor(m), true}, {note}});
    }
    d.table({18, 8, 10, 12, 52}, {"模块", "站号", "型号", "结果", "说明"}, sum);
    for (const ModuleResult& m : r.modules) moduleSection(d, m, r.dryRun);

    if (!r.calibrations.empty()) {
      d.need(90);  // the heading with its first rows, never alone at a page's foot
      d.paragraph("校准记录", 12, true, kBlack, 3);
      std::vector<std::vector<Cell>> rows;
      for (const ChannelCalibration& c : r.calibrations)
        rows.push_back({{c.time}, {std::to_string(c.station)}, {"CH" + std::to_string(c.channel + 1)},
                        {module::tenthsText(c.referenceTenths)}, {meanText(c.before)},
                        {module::tenthsText(c.offsetBefore) + " → " + (c.offsetAfter ? module::tenthsText(*c.offsetAfter) : "未写")},
                        {meanText(c.after)},
                        {c.ok() ? "合格" : c.result, c.ok() ? kGreen : kRed, true}});
      d.table({22, 7, 7, 9, 11, 14, 11, 19}, {"时间", "站号", "通道", "参考值", "校准前平均", "偏移 前→后", "校准后平均", "结果"},
              rows, 7.5);
    }
    d.need(60);
    d.space(24);
    d.paragraph("技术员：______________　　签名：______________　　日期：______________", 10);
    d.footer();
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) return makeError(Status::FileError, std::string("PDF: ") + cairo_status_to_string(st));
  return bytes;
}

}  // namespace commission
