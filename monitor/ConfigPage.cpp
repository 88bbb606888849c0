/*
 * Shows one station's configuration in a channel table and a module table, and turns clicks and
 * cell changes into edits of edit_, file operations or signals. The values live in edit_: a
 * handler changes it first, then refreshTable redraws both tables from it, so the widgets never
 * hold state of their own that counts. Reads, writes and calibrations leave as signals and their
 * results come back through showRead, showWritten and showCalibrated. Because redrawing sets off
 * the same change signals as the user does, updatingTable_ makes the cell handlers ignore them
 * meanwhile.
 */
#include "monitor/ConfigPage.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <chrono>

#include "module/ConfigFile.h"
#include "module/LocalTime.h"
#include "monitor/CalibrateDialog.h"
#include "monitor/ElidedLabel.h"
#include "monitor/Language.h"

namespace monitor {

namespace {

// Column titles in the order of kChannelFields, which picks the field behind each column; reorder
// both together. The strings are only marked for translation here, and retranslate looks them up.
const char* const kChannelHeaders[] = {
    QT_TRANSLATE_NOOP("monitor::ConfigPage", "传感器类型"), QT_TRANSLATE_NOOP("monitor::ConfigPage", "通道使能"),
    QT_TRANSLATE_NOOP("monitor::ConfigPage", "偏移值(°C)"), QT_TRANSLATE_NOOP("monitor::ConfigPage", "K值"),
    QT_TRANSLATE_NOOP("monitor::ConfigPage", "B值")};
// Row titles, in the order of kModuleFields for the same reason.
const char* const kModuleRows[] = {
    QT_TRANSLATE_NOOP("monitor::ConfigPage", "站地址"), QT_TRANSLATE_NOOP("monitor::ConfigPage", "波特率"),
    QT_TRANSLATE_NOOP("monitor::ConfigPage", "停止位"), QT_TRANSLATE_NOOP("monitor::ConfigPage", "校验")};


// A field with a fixed list of entries gets a combo box; one with an empty list is typed into a
// table item.
bool isChoiceField(Field f) { return !choices(f).empty(); }

}  // namespace

// Builds the widgets without any words of their own; retranslate at the end supplies them, so it
// has to come after the buttons, both tables and the legend exist. The services, link and board
// are kept by reference and must outlive the page.
ConfigPage::ConfigPage(const MonitorServices& services, const std::optional<LinkRequest>& link,
                       const LiveBoard& board, QWidget* parent)
    : QWidget(parent), s_(services), link_(link), board_(board) {
  auto* v = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  auto button = [&](const char* name, const char* text, void (ConfigPage::*slot)()) {
    auto* b = new QPushButton(this);
    // The source text is kept beside the button, since a translated one could not be looked up
    // again after a language change.
    buttons_.emplace_back(b, text);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
    return b;
  };
  button("readAll", QT_TR_NOOP("读取全部"), &ConfigPage::onReadAll);
  writeButton_ = button("writeChanges", QT_TR_NOOP("写入修改"), &ConfigPage::onWriteChanges);
  button("saveFile", QT_TR_NOOP("保存到文件"), &ConfigPage::onSaveFile);
  button("loadFile", QT_TR_NOOP("从文件载入"), &ConfigPage::onLoadFile);
  button("calibrate", QT_TR_NOOP("校准"), &ConfigPage::onCalibrate);
  configStatus_ = new ElidedLabel(this);
  configStatus_->setObjectName("configStatus");
  buttons->addWidget(configStatus_, 1);
  v->addLayout(buttons);
  auto* h = new QHBoxLayout;
  table_ = new QTableWidget(module::kChannels, 5, this);
  table_->setObjectName("configTable");
  QStringList rows;
  for (int ch = 1; ch <= module::kChannels; ++ch) rows << QStringLiteral("CH%1").arg(ch);
  table_->setVerticalHeaderLabels(rows);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->setDefaultSectionSize(24);
  moduleTable_ = new QTableWidget(4, 1, this);
  moduleTable_->setObjectName("moduleTable");
  moduleTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  moduleTable_->setMaximumWidth(260);
  moduleTable_->setMaximumHeight(160);
  auto setUp = [this](QTableWidget* t, int row, int col, Cell c) {
    if (isChoiceField(c.field)) {
      auto* combo = new QComboBox(t);
      // The name joins channel + 1 and the field's number: K of channel index 2 is "cell_3_3", and
      // the bus speed, with channel -1, is "cell_0_6". Reordering Field changes these names.
      combo->setObjectName(QStringLiteral("cell_%1_%2").arg(c.channel + 1).arg(static_cast<int>(c.field)));
      combo->setEnabled(false);
      connect(combo, &QComboBox::currentTextChanged, this, [this, c](const QString& text) { onCellChoice(c, text); });
      t->setCellWidget(row, col, combo);
    } else {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignCenter);
      // Not editable until refreshTable finds values to edit.
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      t->setItem(row, col, item);
    }
  };
  updatingTable_ = true;
  for (int ch = 0; ch < module::kChannels; ++ch)
    for (int col = 0; col < 5; ++col) setUp(table_, ch, col, {ch, kChannelFields[col]});
  for (int row = 0; row < 4; ++row) setUp(moduleTable_, row, 0, {-1, kModuleFields[row]});
  updatingTable_ = false;
  connect(table_, &QTableWidget::cellChanged, this, [this](int r, int c) { onCellText(r, c); });
  // Module rows share onCellText with the channels by going in as negative numbers: row 0 becomes
  // -1 and row 2 becomes -3, which -1 - row turns back into 2. The extra -1 keeps module row 0
  // apart from channel row 0.
  connect(moduleTable_, &QTableWidget::cellChanged, this, [this](int r, int) { onCellText(-1 - r, 0); });
  h->addWidget(table_, 1);
  auto* side = new QVBoxLayout;
  side->addWidget(moduleTable_);
  legend_ = new QLabel(this);
  legend_->setObjectName("configLegend");
  side->addWidget(legend_);
  side->addStretch(1);
  h->addLayout(side);
  v->addLayout(h, 1);
  retranslate();
}

void ConfigPage::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  retranslate();
  refreshTable();  // the cells' words ("开启", "无校验") and tips
}

void ConfigPage::retranslate() {
  for (const auto& [b, text] : buttons_) b->setText(tr(text));
  QStringList heads;
  for (const char* c : kChannelHeaders) heads << tr(c);
  table_->setHorizontalHeaderLabels(heads);
  moduleTable_->setHorizontalHeaderLabels({tr("模块总线参数")});
  QStringList rows;
  for (const char* r : kModuleRows) rows << tr(r);
  moduleTable_->setVerticalHeaderLabels(rows);
  legend_->setText(tr("黄色: 已修改, 尚未写入\n红色: 写入后读回不符"));
}

// A fresh ConfigEdit drops the read values, the edits and the red marks together, so no edit made
// for one station can be written to the next.
void ConfigPage::forget(int station) {
  edit_ = ConfigEdit{};
  refreshTable();
  configStatus_->say([station] { return tr("站 %1").arg(station); });
}

void ConfigPage::onReadAll() {
  if (!link_) {
    configStatus_->say([] { return tr("请先连接"); });
    return;
  }
  configStatus_->say([] { return tr("正在读取…"); });
  emit readAsked();
}

// A failed read changes just the status text: the values shown and the user's edits stay. A good
// one replaces them all.
void ConfigPage::showRead(const modbus::Result<module::ModuleConfig>& r) {
  if (!r) {
    configStatus_->say([e = r.error()] { return tr("读取失败: %1").arg(describeShown(e)); });
    return;
  }
  edit_.setRead(*r);
  refreshTable();
  configStatus_->say([] { return tr("已读取全部配置"); });
}

void ConfigPage::onWriteChanges() {
  if (!link_) {
    configStatus_->say([] { return tr("请先连接"); });
    return;
  }
  const std::vector<Cell> cells = edit_.editedCells();
  if (cells.empty()) {
    configStatus_->say([] { return tr("没有修改"); });
    return;
  }
  // Stays disabled until showWritten, so a second click cannot ask for the same batch while the
  // first is under way.
  writeButton_->setEnabled(false);
  configStatus_->say([n = cells.size()] { return tr("正在写入 %1 项…").arg(n); });
  emit writeAsked(edit_.shown(), cells);
}

void ConfigPage::showWritten(const CellWriteOutcome& out) {
  writeButton_->setEnabled(true);
  std::vector<Cell> refused;
  for (const auto& [c, e] : out.refused) refused.push_back(c);
  // A failed read-back is passed on as nullopt, which makes afterWrite mark every cell sent.
  edit_.afterWrite(out.written, refused,
                   out.readBack ? std::optional<module::ModuleConfig>(*out.readBack) : std::nullopt);
  refreshTable();
  int bad = 0;
  // Counted after afterWrite, which sets the marks for this batch.
  for (Cell c : allCells()) bad += edit_.mismatch(c) ? 1 : 0;
  // The text is built from copies of the outcome and the count, so it does not depend on the
  // caller's object. It gives the reason for the first refused cell alone.
  configStatus_->say([out, bad] {
    QString text = tr("已写入 %1 项").arg(out.written.size());
    if (!out.readBack) text += tr("，读回失败: %1").arg(describeShown(out.readBack.error()));
    if (bad) text += tr("，%1 项读回不符 (红色)").arg(bad);
    if (!out.refused.empty())
      text += tr("；%1: %2").arg(q(cellName(out.refused.front().first)), describeShown(out.refused.front().second));
    if (!out.notWritten.empty()) {
      QStringList names;
      // At most five names are listed: with 7 cells left out, the text says 7, names five and ends
      // with "…".
      for (size_t i = 0; i < out.notWritten.size() && i < 5; ++i) names << q(cellName(out.notWritten[i]));
      if (out.notWritten.size() > 5) names << QStringLiteral("…");
      text += tr("；%1 项未写入: %2").arg(out.notWritten.size()).arg(names.join(tr("、", "between the names of a list")));
    }
    return text;
  });
}

void ConfigPage::onSaveFile() {
  if (!edit_.hasValues()) {
    configStatus_->say([] { return tr("没有可保存的配置，请先读取全部"); });
    return;
  }
  const QString path = s_.choosePath(FileUse::Write, tr("保存配置"), tr("配置文件 (*.json)"),
                                     s_.settings.get(s_.appName, kSettingsSection, "ConfigPath", QString()));
  if (path.isEmpty()) return;
  module::ConfigFileData d;
  // Saves what is shown, edits not yet written to the module included.
  d.config = edit_.shown();
  if (board_.identity()) d.model = board_.identity()->model;
  d.saved = module::isoTime(std::chrono::system_clock::now());
  if (auto r = module::writeConfigFile(path.toStdString(), d, true); !r) {
    s_.boxes.show(tr("无法保存配置:\n%1").arg(describeShown(r.error())), monitorTitle(),
                  platform::MessageIcon::Warning);
    return;
  }
  // Remembered once the file is written, so a failed save leaves the old path as the next
  // suggestion.
  s_.settings.save(s_.appName, kSettingsSection, "ConfigPath", path);
  configStatus_->say([path] { return tr("已保存到 %1").arg(path); });
}

void ConfigPage::onLoadFile() {
  const QString path = s_.choosePath(FileUse::Open, tr("载入配置"), tr("配置文件 (*.json)"),
                                     s_.settings.get(s_.appName, kSettingsSection, "ConfigPath", QString()));
  if (path.isEmpty()) return;
  // Stored before the file is read, so the next dialog starts from this path even if the file
  // turns out to be unusable.
  s_.settings.save(s_.appName, kSettingsSection, "ConfigPath", path);
  module::FileProblem problem;
  auto r = module::readConfigFile(path.toStdString(), &problem);
  if (!r) {
    s_.boxes.show(tr("无法载入配置:\n%1").arg(describeShown(r.error())), monitorTitle(),
                  platform::MessageIcon::Warning);
    return;
  }
  // Loading takes all values or none, so after a refusal the tables still match edit_ and need no
  // redraw.
  if (auto l = edit_.load(r->config); !l) {
    s_.boxes.show(tr("无法载入配置:\n%1").arg(q(l.error().message)), monitorTitle(),
                  platform::MessageIcon::Warning);
    return;
  }
  refreshTable();
  // Before any read there is nothing to compare with, and every shown cell counts as different.
  const size_t n = edit_.editedCells().size();
  configStatus_->say([n] { return n ? tr("已载入，%1 项与模块不同，按“写入修改”写入").arg(n) : tr("已载入，与模块相同"); });
}

void ConfigPage::onCalibrate() {
  if (!link_) {
    configStatus_->say([] { return tr("未连接：先连接模块再校准"); });
    return;
  }
  // One dialog at a time: a further click brings the open one to the front.
  if (calibrate_) {
    calibrate_->raise();
    return;
  }
  calibrate_ = new CalibrateDialog(
      window(), link_->station,
      [this](const commission::CalibrationOptions& o, const std::string& record) { emit calibrationAsked(o, record); },
      [this] {
        return s_.choosePath(FileUse::Append, tr("校准记录 (已有的文件将被续写)"), tr("校准记录 (*.jsonl);;所有文件 (*)"),
                             QStringLiteral("calibration.jsonl"));
      });
  // Closing deletes the dialog, which clears the QPointer calibrate_; the next click then makes a
  // new one with the station chosen at that time.
  calibrate_->setAttribute(Qt::WA_DeleteOnClose);
  calibrate_->show();
}

void ConfigPage::showCalibrated(const commission::CalibrationRun& run, const std::string& recordError) {
  // A result that arrives after the dialog was closed is dropped.
  if (calibrate_) calibrate_->showResult(run, recordError);
}

void ConfigPage::onCellText(int row, int column) {
  if (updatingTable_) return;
  const bool moduleRow = row < 0;
  QTableWidget* t = moduleRow ? moduleTable_ : table_;
  const int r = moduleRow ? -1 - row : row;
  const Cell c = moduleRow ? Cell{-1, kModuleFields[r]} : Cell{row, kChannelFields[column]};
  QTableWidgetItem* item = t->item(r, column);
  // Cells with a combo box have no item and report through onCellChoice.
  if (!item) return;
  if (auto res = edit_.setText(c, item->text().toStdString()); !res) {
    s_.boxes.show(q(res.error().message), monitorTitle(), platform::MessageIcon::Warning);
  }
  // Needed after a refusal too: edit_ kept the old value, and redrawing puts it back over the
  // rejected text.
  refreshTable();
}

void ConfigPage::onCellChoice(Cell c, const QString& text) {
  // An empty text means no entry is selected, which is not a choice to store.
  if (updatingTable_ || text.isEmpty()) return;
  if (auto res = edit_.setText(c, text.toStdString()); !res)
    s_.boxes.show(q(res.error().message), monitorTitle(), platform::MessageIcon::Warning);
  refreshTable();
}

// Redraws every cell from edit_: text, colour, tip and whether it can be edited. Call it after
// each change to edit_.
void ConfigPage::refreshTable() {
  updatingTable_ = true;
  const bool have = edit_.hasValues();
  auto show = [&](QTableWidget* t, int row, int col, Cell c) {
    const QString text = q(edit_.text(c));
    QString tip;
    QColor bg = Qt::white;
    // Tested before edited(), since a cell can be both and the failed write is to show: red wins
    // over yellow.
    if (edit_.mismatch(c)) {
      bg = QColor(0xff, 0xb0, 0xb0);
      if (auto rb = edit_.readBackText(c)) tip = tr("模块读回: %1").arg(q(*rb));
      else tip = tr("写入未被接受");
    } else if (edit_.edited(c)) {
      bg = QColor(0xff, 0xf0, 0xa0);
      tip = tr("已修改, 尚未写入");
    }
    if (auto* combo = qobject_cast<QComboBox*>(t->cellWidget(row, col))) {
      // clear and addItem change the current text, which would otherwise be signalled as a choice
      // by the user.
      combo->blockSignals(true);
      combo->clear();
      for (const std::string& s : choices(c.field)) combo->addItem(q(s));
      // A value outside the offered entries is added as one more, so the cell shows what is held
      // instead of going blank.
      if (have && combo->findText(text) < 0) combo->addItem(text);
      combo->setCurrentIndex(have ? combo->findText(text) : -1);
      combo->setEnabled(have);
      combo->setToolTip(tip);
      // An empty style sheet gives an unmarked combo box its normal look back.
      combo->setStyleSheet(bg == Qt::white ? QString() : QStringLiteral("QComboBox { background: %1; }").arg(bg.name()));
      combo->blockSignals(false);
    } else if (QTableWidgetItem* item = t->item(row, col)) {
      // Setting the text, background, tip or flags each raises cellChanged, which onCellText
      // ignores while updatingTable_ is set.
      item->setText(text);
      item->setBackground(bg);
      item->setToolTip(tip);
      item->setFlags(have ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable
                          : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
  };
  for (int ch = 0; ch < module::kChannels; ++ch)
    for (int col = 0; col < 5; ++col) show(table_, ch, col, {ch, kChannelFields[col]});
  for (int row = 0; row < 4; ++row) show(moduleTable_, row, 0, {-1, kModuleFields[row]});
  updatingTable_ = false;
}

}  // namespace monitor
