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
constexpr Color kBlack{}, kGreen{0.04, 0.42, 0.04}, kRed{0.7, 0, 0}, kGrey{0.45, 0.45, 0.45};

struct Cell {
  std::string text;
  Color color = kBlack;
  bool bold = false;
};

// The blocks of a document and the texts they point at (deques: what is
// kept stays where it is).
class Blocks {
 public:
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
    return blocks_.size() - 1;
  }
  void endKeep(size_t at) { blocks_[at].rows = blocks_.size() - at - 1; }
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
    b.header = h.data();
    std::vector<pdf::Cell>& cells = cells_.emplace_back();
    for (const std::vector<Cell>& row : rows)
      for (size_t i = 0; i < b.columns; ++i) {
        const Cell c = i < row.size() ? row[i] : Cell{};
        cells.push_back({keep(c.text), c.color, c.bold ? 1 : 0});
      }
    b.cells = cells.data();
    blocks_.push_back(b);
  }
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
  const char* keep(const std::string& s) { return texts_.emplace_back(s).c_str(); }
  std::deque<std::string> texts_;
  std::deque<std::vector<double>> shares_;
  std::deque<std::vector<const char*>> headers_;
  std::deque<std::vector<pdf::Cell>> cells_;
  std::vector<pdf::Block> blocks_;
};

Color resultColor(const ModuleResult& m) { return m.passed() ? kGreen : kRed; }

void moduleSection(Blocks& d, const ModuleResult& m, bool dryRun, bool commissioning) {
  const size_t card = d.beginKeep();  // a module's card never split across pages
  d.paragraph(headingOf(m) + "：" + resultZh(m, dryRun), 12, true, resultColor(m), 3);
  if (m.failedStep || m.error) {
    std::string s;
    if (m.failedStep) s = std::string("停在：") + stepNameZh(*m.failedStep) + "（" + stepName(*m.failedStep) + "）";
    if (m.error) s += "　" + isolated(modbus::describe(*m.error));
    d.paragraph(s, 8.5, false, kRed);
  }
  std::vector<std::vector<Cell>> info;
  info.push_back({{"型号"}, {m.identity ? isolated(m.identity->model) : "—"}, {"固件"},
                  {m.identity ? module::firmwareText(m.identity->firmware) : "—"}});
  info.push_back({{"随机识别码"},
                  {m.randomId ? std::to_string(*m.randomId) + "（" + hex4(*m.randomId) + "）" : "—"},
                  {"站号"},
                  {m.config ? std::to_string(m.config->comm.station) : std::to_string(m.station)}});
  if (m.config) {
    const module::CommConfig& c = m.config->comm;
    info.push_back({{"波特率"}, {module::busSpeedText(c.busSpeedCode)}, {"校验 / 停止位"},
                    {module::parityText(c.parityCode) + " / " + module::stopBitsText(c.stopBitsCode)}});
  }
  // A report of the present state writes nothing: no 写入 to speak of.
  if (commissioning) info.push_back({{"写入"}, {writtenZh(m, dryRun)}, {"读数次数"}, {std::to_string(m.readings.size())}});
  else info.push_back({{"读数次数"}, {std::to_string(m.readings.size())}, {""}, {""}});
  d.table({18, 32, 18, 32}, {"项目", "值", "项目", "值"}, info);
  if (const auto lines = settingLinesZh(m); !lines.empty()) {
    std::string s = "写入未完成，各项设置（写入前 → 方案）：";
    for (const std::string& l : lines) s += "\n" + l;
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
      rows.push_back({{checkNameZh(c.name)}, {c.pass ? "通过" : "未通过", c.pass ? kGreen : kRed, true},
                      {isolated(c.criterion)}, {isolated(c.detail)}});
    d.table({14, 9, 33, 44}, {"检查", "结果", "判定标准", "所见"}, rows, 7.5);
  }
  d.endKeep(card);
  d.space(6);
}

int appendTo(void* closure, const unsigned char* data, size_t length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return 0;
}

}  // namespace

modbus::Result<void> checkPdf(const std::string& library) {
  auto render = loadPdfRenderer(library);
  if (!render) return render.error();
  return modbus::success();
}

modbus::Result<std::string> reportPdf(const ReportData& r, const std::string& library) {
  auto render = loadPdfRenderer(library);
  if (!render) return render.error();
  const bool comm = r.kind == ReportData::Kind::Commissioning;
  const std::string title = std::string("QV64K 温度变送模块 ") + (comm ? "调试报告" : "状态报告") +
                            (r.planName.empty() ? "" : "：" + r.planName);
  Blocks d;
  {
    d.paragraph(title, 16, true, kBlack, 2);
    d.rule();
    std::vector<std::vector<Cell>> meta;
    if (!r.planName.empty()) meta.push_back({{"方案"}, {isolated(r.planName) + (r.dryRun ? "（预演，未写入）" : "")}});
    meta.push_back({{"日期"}, {r.date}});
    const char* parity = r.line.parity == modbus::Parity::None ? "无校验" : r.line.parity == modbus::Parity::Odd ? "奇校验" : "偶校验";
    meta.push_back({{"端口 / 通信参数"}, {isolated(r.port) + "，" + std::to_string(r.line.baud) + " bit/s，" + parity + "，" +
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
      sum.push_back({{isolated(m.label)}, {std::to_string(m.station)}, {m.identity ? isolated(m.identity->model) : "—"},
                     {resultZh(m, r.dryRun), resultColor(m), true}, {isolated(note)}});
    }
    d.table({18, 8, 10, 12, 52}, {"模块", "站号", "型号", "结果", "说明"}, sum);
    if (comm) {
      const size_t k = d.beginKeep();
      d.paragraph("判定标准", 12, true, kBlack, 3);
      std::vector<std::vector<Cell>> crit;
      for (const auto& c : kCriteriaZh) crit.push_back({{c[0]}, {c[1]}});
      d.table({22, 78}, {"检查", "通过的条件"}, crit, 8.5);
      d.endKeep(k);
    }
    for (const ModuleResult& m : r.modules) moduleSection(d, m, r.dryRun, comm);

    if (!r.calibrations.empty()) {
      d.need(90);  // the heading with its first rows, never alone at a page's foot
      d.paragraph("校准记录", 12, true, kBlack, 3);
      std::vector<std::vector<Cell>> rows;
      for (const ChannelCalibration& c : r.calibrations)
        rows.push_back({{c.time}, {[&] {
                          const std::string l = calibrationModule(r, c);
                          return l.empty() ? std::string("—（不在本报告）") : isolated(l);
                        }()},
                        {std::to_string(c.station)}, {"CH" + std::to_string(c.channel + 1)},
                        {module::tenthsText(c.referenceTenths)}, {meanText(c.before)},
                        {module::tenthsText(c.offsetBefore) + " → " + (c.offsetAfter ? module::tenthsText(*c.offsetAfter) : "未写")},
                        {meanText(c.after)},
                        {calibrationResultZh(c.result), c.ok() ? kGreen : kRed, true}});
      d.table({19, 14, 6, 6, 8, 10, 12, 10, 15},
              {"时间", "模块", "站号", "通道", "参考值", "校准前平均", "偏移 前→后", "校准后平均", "结果"}, rows, 7.5);
    }
    // The technician's line and, beside it, the customer's acceptance.
    const size_t sign = d.beginKeep();
    d.space(8);
    d.table({50, 50}, {"技术员（调试）", "客户（验收）"},
            {{{"姓名：\n"}, {"姓名：\n"}}, {{"签名：\n"}, {"签名：\n"}}, {{"日期：\n"}, {"日期：\n"}}}, 9);
    d.endKeep(sign);
  }
  const pdf::Document doc = d.document(title.c_str(), "qv64k-cli");
  std::string bytes;
  char error[256] = "";
  if ((*render)(&doc, appendTo, &bytes, error, sizeof error) != 0)
    return makeError(Status::FileError, std::string("PDF: ") + error);
  return bytes;
}

}  // namespace commission
