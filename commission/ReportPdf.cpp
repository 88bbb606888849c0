// The report as PDF: its content as blocks of text and tables here, laid
// out and drawn by the renderer library (PdfRenderer.h), opened only now.
#include <deque>
#include <string>
#include <vector>

#include "commission/PdfLibrary.h"
#include "commission/PdfRenderer.h"
#include "commission/Report.h"

namespace commission {

using modbus::makeError;
using modbus::Status;

namespace {

using Color = pdf::Color;
// The braces hold red, green and blue shares between 0 and 1, so kRed is 0.7 red with no green or
// blue.
constexpr Color kBlack{}, kGreen{0.04, 0.42, 0.04}, kRed{0.7, 0, 0}, kGrey{0.45, 0.45, 0.45};

// A cell as the code below builds it, owning its text. Blocks::table turns it into a pdf::Cell,
// which holds only a pointer to text kept in Blocks. The defaults let a plain cell be written as
// {text}, with colour and bold added where needed.
struct Cell {
  std::string text;
  Color color = kBlack;
  bool bold = false;
};

// The blocks of a document and the texts they point at (deques: what is
// kept stays where it is).
class Blocks {
 public:
  // `after`, the gap below the paragraph, travels in the block's height field; the text is copied
  // by keep(), so a temporary string may be passed.
  void paragraph(const std::string& text, double size, bool bold = false, Color c = kBlack, double after = 4) {
    pdf::Block b;
    b.kind = pdf::kParagraph;
    b.size = size;
    b.height = after;
    b.text = {keep(text), c, bold ? 1 : 0};
    blocks_.push_back(b);
  }
  void rule() { mark(pdf::kRule, 0); }
  void space(double h) { mark(pdf::kSpace, h); }
  // A new page unless `h` points still fit (a heading never alone at a page's foot).
  void need(double h) { mark(pdf::kNeed, h); }
  // The blocks from here to endKeep() on one page where they fit on one.
  size_t beginKeep() {
    mark(pdf::kKeep, 0);
    // An index and not a pointer, because blocks_ may move its elements as further blocks are
    // added.
    return blocks_.size() - 1;
  }
  // The keep block's `rows` becomes the number of blocks that follow it in the group. With the
  // keep block at index 4 and blocks 5 to 7 added since, the size is 8 and the count 8 - 4 - 1 =
  // 3.
  void endKeep(size_t at) { blocks_[at].rows = blocks_.size() - at - 1; }
  // The number of shares sets the number of columns. A shorter header or row is filled up with
  // empty cells and a longer one is cut off, so the cell array always holds rows × columns
  // entries. The shares in each call below add up to 100.
  void table(const std::vector<double>& shares, const std::vector<std::string>& header,
             const std::vector<std::vector<Cell>>& rows, double size = 8) {
    pdf::Block b;
    b.kind = pdf::kTable;
    b.size = size;
    b.columns = shares.size();
    b.rows = rows.size();
    b.shares = shares_.emplace_back(shares).data();
    std::vector<const char*>& h = headers_.emplace_back();
    for (size_t i = 0; i < b.columns; ++i) h.push_back(keep(i < header.size() ? header[i] : ""));
    // Taken only after the loop has filled the vector, since push_back may move its storage; the
    // vector must not grow afterwards. The same holds for `cells` below.
    b.header = h.data();
    // The cells lie in one flat array, row after row: with 4 columns, column 1 of row 2 is at 2 ×
    // 4 + 1 = 9.
    std::vector<pdf::Cell>& cells = cells_.emplace_back();
    for (const std::vector<Cell>& row : rows)
      for (size_t i = 0; i < b.columns; ++i) {
        const Cell c = i < row.size() ? row[i] : Cell{};
        cells.push_back({keep(c.text), c.color, c.bold ? 1 : 0});
      }
    b.cells = cells.data();
    blocks_.push_back(b);
  }
  // The result points into this object and at the caller's title and creator. Call it after the
  // last block is added, and keep the Blocks and both strings alive until rendering is done.
  pdf::Document document(const char* title, const char* creator) const {
    return {title, creator, blocks_.data(), blocks_.size()};
  }

 private:
  void mark(int kind, double height) {
    pdf::Block b;
    b.kind = kind;
    b.height = height;
    blocks_.push_back(b);
  }
  // The pointer stays valid while more texts are added, because a deque's emplace_back moves no
  // existing element. In a vector a short string, whose characters may lie inside the string
  // object itself, would move with it.
  const char* keep(const std::string& s) { return texts_.emplace_back(s).c_str(); }
  std::deque<std::string> texts_;
  std::deque<std::vector<double>> shares_;
  std::deque<std::vector<const char*>> headers_;
  std::deque<std::vector<pdf::Cell>> cells_;
  std::vector<pdf::Block> blocks_;
};

Color resultColor(const ModuleResult& m) { return m.passed() ? kGreen : kRed; }

// Adds one module's card: heading, where it stopped, its data, unfinished settings, channels and
// checks. Parts whose data is missing are left out; the channel table in particular needs
// m.config, even where there are readings.
void moduleSection(Blocks& d, const ModuleResult& m, bool dryRun, bool commissioning, texts::Language l) {
  const auto t = [l](texts::Msg msg) { return texts::say(l, msg); };
  const size_t card = d.beginKeep();  // a module's card never split across pages
  d.paragraph(texts::say(l, "%1: %2", headingOf(m, l), resultText(m, dryRun, l)), 12, true, resultColor(m), 3);
  if (m.failedStep || m.error) {
    std::string s;
    if (m.failedStep) s = texts::say(l, "stopped at: %1", stepText(*m.failedStep, l));
    if (m.error) s += (l == texts::Language::Chinese ? "　" : " ") + isolated(errorText(m, l));
    d.paragraph(s, 8.5, false, kRed);
  }
  // Each row holds two item and value pairs side by side, hence four cells; the last row of a
  // state report has only one pair and fills up with blanks.
  std::vector<std::vector<Cell>> info;
  info.push_back({{t("model")}, {m.identity ? isolated(m.identity->model) : "—"}, {t("firmware")},
                  {m.identity ? module::firmwareText(m.identity->firmware) : "—"}});
  // The identifier appears as a number and as four hex digits, so 256 goes with 0100. The station
  // comes from the module's configuration where there is one, otherwise from the result itself.
  info.push_back({{t("random identifier")},
                  {m.randomId ? texts::say(l, "%1 (%2)", *m.randomId, hex4(*m.randomId)) : "—"},
                  {t("station")},
                  {m.config ? std::to_string(m.config->comm.station) : std::to_string(m.station)}});
  if (m.config) {
    const module::CommConfig& c = m.config->comm;
    info.push_back({{t("bus speed")}, {module::busSpeedText(c.busSpeedCode)}, {t("parity / stop bits")},
                    {parityOfCode(c.parityCode, l) + " / " + module::stopBitsText(c.stopBitsCode)}});
  }
  // A report of the present state writes nothing: no writing to speak of.
  if (commissioning)
    info.push_back({{t("write")}, {writtenText(m, dryRun, l)}, {t("readings")}, {std::to_string(m.readings.size())}});
  else info.push_back({{t("readings")}, {std::to_string(m.readings.size())}, {""}, {""}});
  d.table({18, 32, 18, 32}, {t("item"), t("value"), t("item"), t("value")}, info);
  if (const auto lines = settingLines(m, l); !lines.empty()) {
    std::string s = t("The write did not finish; each setting (before the write → the plan):");
    for (const std::string& line : lines) s += "\n" + line;
    d.paragraph(s, 8, false, kRed);
  }

  if (m.config) {
    // Channels named by a failed check. The numbers in c.channels count from 0 and must be below
    // kChannels, as they index this vector directly.
    std::vector<bool> marked(module::kChannels, false);
    for (const CheckResult& c : m.checks)
      if (!c.pass)
        for (int ch : c.channels) marked[static_cast<size_t>(ch)] = true;
    std::vector<std::vector<Cell>> rows;
    for (size_t i = 0; i < module::kChannels; ++i) {
      const module::ChannelConfig& ch = m.config->channels[i];
      std::string rd;
      bool fault = false;
      // A channel that is not enabled shows this text in place of its readings, so a fault in them
      // does not reach the report.
      if (!ch.enabled) rd = t("(not enabled)");
      else
        for (const Readings& r : m.readings) {
          rd += (rd.empty() ? "" : " ") + (r[i].fault() ? t("fault") : r[i].text());
          fault = fault || r[i].fault();
        }
      // Grey for a disabled channel wins over red. An enabled one turns red through a failed check
      // or a single faulty reading, but only the failed check also makes its CH cell bold.
      const Color c = !ch.enabled ? kGrey : marked[i] || fault ? kRed : kBlack;
      rows.push_back({{"CH" + std::to_string(i + 1), c, marked[i]}, {module::typeText(ch.typeCode), c},
                      {ch.enabled ? t("yes") : t("no"), c}, {module::tenthsText(ch.offsetTenths), c},
                      {std::to_string(ch.k), c}, {std::to_string(ch.b), c}, {unitOf(ch.typeCode), c}, {rd, c}});
    }
    d.table({7, 11, 6, 7, 7, 7, 6, 49},
            {t("channel"), t("type"), t("enabled"), t("offset"), "K", "B", t("unit"), t("values read")}, rows, 7.5);
  }
  if (!m.checks.empty()) {
    std::vector<std::vector<Cell>> rows;
    for (const CheckResult& c : m.checks)
      rows.push_back({{checkText(c.name, l)}, {c.pass ? t("passed") : t("failed"), c.pass ? kGreen : kRed, true},
                      {isolated(checkCriterion(c, l))}, {isolated(checkDetail(c, l))}});
    d.table({14, 9, 33, 44}, {t("check"), t("result"), t("criterion"), t("seen")}, rows, 7.5);
  }
  // Closed before the space is added, so the gap below the card does not count towards what must
  // fit on the page.
  d.endKeep(card);
  d.space(6);
}

// Receives the PDF from the renderer piece by piece; `closure` is the std::string handed over with
// it in reportPdf, and the pieces are joined in the order they come.
int appendTo(void* closure, const unsigned char* data, size_t length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return 0;
}

}  // namespace

// Goes through the same loading as reportPdf and drops the renderer. Success means that it loaded,
// not that a document was drawn.
modbus::Result<void> checkPdf(const std::string& library) {
  auto render = loadPdfRenderer(library);
  if (!render) return render.error();
  return modbus::success();
}

// Loads the renderer before building anything, so a missing library ends the call early. Then it
// collects all blocks in `d` and hands them over in a single call, which returns the bytes through
// appendTo.
modbus::Result<std::string> reportPdf(const ReportData& r, const std::string& library) {
  auto render = loadPdfRenderer(library);
  if (!render) return render.error();
  const texts::Language l = r.language;
  const auto t = [l](texts::Msg msg) { return texts::say(l, msg); };
  const bool comm = r.kind == ReportData::Kind::Commissioning;
  const std::string kind = comm ? t("Commissioning report") : t("State report");
  const std::string title = r.planName.empty()
                                ? texts::say(l, "QV64K temperature transmitter modules: %1", kind)
                                : texts::say(l, "QV64K temperature transmitter modules: %1 of %2", kind, r.planName);
  // Declared outside the inner braces because the renderer reads its texts later; the tables built
  // inside may go, as Blocks keeps copies.
  Blocks d;
  {
    d.paragraph(title, 16, true, kBlack, 2);
    d.rule();
    std::vector<std::vector<Cell>> meta;
    if (!r.planName.empty())
      meta.push_back({{t("plan")}, {isolated(r.planName) + (r.dryRun ? t(" (dry run, nothing written)") : "")}});
    meta.push_back({{t("date")}, {r.date}});
    meta.push_back({{t("port / line")},
                    {texts::say(l, "%1, %2 bit/s, %3, stop bits %4", isolated(r.port), r.line.baud,
                                parityText(r.line.parity, l), r.line.stopBits)}});
    size_t passed = 0, failed = 0, notReached = 0;
    for (const ModuleResult& m : r.modules) {
      // A true comparison adds 1: two passed modules and one not reached give 2, 0 and 1.
      passed += m.state == ModuleResult::State::Passed;
      failed += m.state == ModuleResult::State::Failed;
      notReached += m.state == ModuleResult::State::NotReached;
    }
    meta.push_back({{t("result")}, {texts::say(l, "%1 modules: %2 passed, %3 failed, %4 not reached", r.modules.size(),
                                               passed, failed, notReached)}});
    d.table({22, 78}, {t("item"), t("content")}, meta, 9);

    // Keeps the summary heading together with the start of its table; 80 points are about 28 mm.
    d.need(80);
    d.paragraph(t("Summary"), 12, true, kBlack, 3);
    std::vector<std::vector<Cell>> sum;
    for (const ModuleResult& m : r.modules) {
      const std::string note = summaryNote(m, l);
      sum.push_back({{isolated(labelOf(m, l))}, {std::to_string(m.station)}, {m.identity ? isolated(m.identity->model) : "—"},
                     {resultText(m, r.dryRun, l), resultColor(m), true}, {isolated(note)}});
    }
    d.table({18, 8, 10, 12, 52}, {t("module"), t("station"), t("model"), t("result"), t("note")}, sum);
    if (comm) {
      // Heading and table form one group, so the criteria move to the next page together when they
      // don't fit on the rest of this one.
      const size_t k = d.beginKeep();
      d.paragraph(t("Criteria"), 12, true, kBlack, 3);
      std::vector<std::vector<Cell>> crit;
      for (const auto& [check, criterion] : criteriaOf(l)) crit.push_back({{check}, {criterion}});
      d.table({22, 78}, {t("check"), t("passes when")}, crit, 8.5);
      d.endKeep(k);
    }
    for (const ModuleResult& m : r.modules) moduleSection(d, m, r.dryRun, comm, l);

    if (!r.calibrations.empty()) {
      d.need(90);  // the heading with its first rows, never alone at a page's foot
      d.paragraph(t("Calibration record"), 12, true, kBlack, 3);
      std::vector<std::vector<Cell>> rows;
      // The channel is stored from 0 and printed from 1, so 0 becomes CH1. A calibration that
      // matches no module of this report still gets its row, with a dash and a note in place of
      // the label.
      for (const ChannelCalibration& c : r.calibrations)
        rows.push_back({{c.time}, {[&] {
                          const std::string label = calibrationModule(r, c);
                          return label.empty() ? t("— (not in this report)") : isolated(label);
                        }()},
                        {std::to_string(c.station)}, {"CH" + std::to_string(c.channel + 1)},
                        {module::tenthsText(c.referenceTenths)}, {meanText(c.before, l)},
                        {module::tenthsText(c.offsetBefore) + " → " +
                         (c.offsetAfter ? module::tenthsText(*c.offsetAfter) : t("not written"))},
                        {meanText(c.after, l)},
                        {calibrationResultText(c.result, l), c.ok() ? kGreen : kRed, true}});
      d.table({19, 14, 6, 6, 8, 10, 12, 10, 15},
              {t("time"), t("module"), t("station"), t("channel"), t("reference"), t("mean before"),
               t("offset before → after"), t("mean after"), t("result")},
              rows, 7.5);
    }
    // The technician's line and, beside it, the customer's acceptance.
    const size_t sign = d.beginKeep();
    // Inside the group, so this gap counts towards the height kept together with the signature
    // table.
    d.space(8);
    // The line break after each label leaves an empty line in the cell to write on.
    const std::string name = t("Name:") + "\n", signature = t("Signature:") + "\n", date = t("Date:") + "\n";
    d.table({50, 50}, {t("Technician (commissioning)"), t("Customer (acceptance)")},
            {{{name}, {name}}, {{signature}, {signature}}, {{date}, {date}}}, 9);
    d.endKeep(sign);
  }
  // No arguments are given here: the page numbers are known only once the renderer has laid out
  // the pages, so %1 and %2 are left for it to fill.
  const std::string footer = t("page %1 of %2");
  // `doc` holds bare pointers to `title`, `footer` and the contents of `d`; all three must outlive
  // the render call, and `d` must get no further blocks.
  pdf::Document doc = d.document(title.c_str(), "qv64k-cli");
  doc.footer = footer.c_str();
  std::string bytes;
  // Starts as an empty string, so the message below is well formed even if the renderer fails
  // without writing a reason.
  char error[256] = "";
  // Anything but 0 is a failure; whatever had already arrived in `bytes` is then dropped and only
  // the error is returned.
  if ((*render)(&doc, appendTo, &bytes, error, sizeof error) != 0)
    return makeError(Status::FileError, std::string("PDF: ") + error);
  return bytes;
}

}  // namespace commission
