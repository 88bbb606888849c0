/*
 * Builds the live page, with the channel tiles on the left and the trend chart with its controls
 * on the right, and keeps it up to date. showTiles takes readings from the board and showAlarms
 * takes alarm marks; both leave a channel's colours in looks_, and paintTile alone turns these
 * into palettes, so the two may come in either order. The controls act on the chart directly and
 * send signals for what the page's owner has to do, such as redrawing. On a language change the
 * fixed texts and the stored tiles are written again.
 */
#include "monitor/LivePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "module/ModuleMap.h"
#include "monitor/ElidedLabel.h"
#include "monitor/TrendView.h"
#include "ui/Fonts.h"

namespace monitor {

namespace {

// Only marked for translation here; retranslate looks the words up. Their order must match
// kWindowsMs, which is read with the same index.
const char* const kWindowTexts[] = {
    QT_TRANSLATE_NOOP("monitor::LivePage", "1 分钟"), QT_TRANSLATE_NOOP("monitor::LivePage", "10 分钟"),
    QT_TRANSLATE_NOOP("monitor::LivePage", "1 小时"), QT_TRANSLATE_NOOP("monitor::LivePage", "全部")};

// The compared line's mark in its legend: a short black dashed line, as drawn.
class DashSwatch final : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return {28, 12}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QPen pen(Qt::black);
    pen.setWidth(1);
    pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    // Two pixels stay free at each end: at the hinted width of 28 the line runs from 2 to 26.
    p.drawLine(2, height() / 2, width() - 2, height() / 2);
  }
};

}  // namespace

// The services are kept by reference and must outlive the page. Most controls are created without
// words, so retranslate comes last, when each widget it touches exists.
LivePage::LivePage(const MonitorServices& services, QWidget* parent) : QWidget(parent), s_(services) {
  auto* h = new QHBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  for (int ch = 0; ch < module::kChannels; ++ch) {
    auto* f = new QFrame(this);
    f->setObjectName(QStringLiteral("tile%1").arg(ch + 1));
    f->setFrameShape(QFrame::StyledPanel);
    // paintTile colours the tile through the palette's Window role, which a plain child widget
    // fills in only with this set.
    f->setAutoFillBackground(true);
    f->setMinimumWidth(128);
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(6, 3, 6, 3);
    l->setSpacing(1);
    TileWidgets t{f, new ElidedLabel(f), new ElidedLabel(f), new ElidedLabel(f), new ElidedLabel(f)};
    t.title->setObjectName(QStringLiteral("tileTitle%1").arg(ch + 1));
    t.alarm->setObjectName(QStringLiteral("tileAlarm%1").arg(ch + 1));
    t.alarm->setFont(ui::UiFont(9, true));
    t.alarm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t.value->setObjectName(QStringLiteral("tileValue%1").arg(ch + 1));
    t.minMax->setObjectName(QStringLiteral("tileMinMax%1").arg(ch + 1));
    t.title->setFont(ui::UiFont(9));
    t.value->setFont(ui::UiFont(16, true));
    t.value->setAlignment(Qt::AlignCenter);
    t.minMax->setFont(ui::UiFont(8));
    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    top->addWidget(t.title, 3);
    top->addWidget(t.alarm, 2);
    // Hidden from the start, because showAlarms does not touch the label while a channel's mark
    // still equals the default one in looks_.
    t.alarm->hide();
    l->addLayout(top);
    l->addWidget(t.value);
    l->addWidget(t.minMax);
    tiles_[static_cast<size_t>(ch)] = t;
    // Four tiles to a row: index 5, which is CH6, lands in row 1, column 1.
    grid->addWidget(f, ch / 4, ch % 4);
  }
  h->addLayout(grid);
  auto* right = new QVBoxLayout;
  auto* controls = new QHBoxLayout;
  windowLabel_ = new QLabel(this);
  controls->addWidget(windowLabel_);
  window_ = new QComboBox(this);
  windowLabel_->setBuddy(window_);  // names the box for assistive technology
  window_->setObjectName("trendWindow");
  window_->setSizeAdjustPolicy(QComboBox::AdjustToContents);  // as wide as its words in either language
  // The empty entries only fix the number of items; retranslate puts the words in.
  for (size_t i = 0; i < std::size(kWindowTexts); ++i) window_->addItem(QString());
  // Chosen before the handler is connected, since the handler uses trend_, which is created
  // further down.
  window_->setCurrentIndex(1);
  connect(window_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // A combo box without a current item reports -1, which must not index kWindowsMs.
    if (i < 0) return;
    trend_->setWindowMs(kWindowsMs[i]);
    emit windowChosen(i);
  });
  controls->addWidget(window_);
  pause_ = new QPushButton(this);
  pause_->setObjectName("pause");
  pause_->setCheckable(true);
  connect(pause_, &QPushButton::toggled, this, [this](bool on) {
    trend_->setPaused(on);
    pause_->setText(on ? tr("继续") : tr("暂停"));
    if (!on) emit redrawAsked();
  });
  controls->addWidget(pause_);
  export_ = new QPushButton(this);
  export_->setObjectName("exportChart");
  connect(export_, &QPushButton::clicked, this, &LivePage::exportClicked);
  controls->addWidget(export_);
  // Another station's channel beside the chosen station's lines.
  compareLabel_ = new QLabel(this);
  controls->addWidget(compareLabel_);
  compareStation_ = new QComboBox(this);
  compareLabel_->setBuddy(compareStation_);
  compareStation_->setObjectName("compareStation");
  compareStation_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The station number is kept as item data, with 0 for no comparison, so the visible words can
  // change with the language.
  compareStation_->addItem(QString(), 0);
  controls->addWidget(compareStation_);
  compareChannel_ = new QComboBox(this);
  compareChannel_->setObjectName("compareChannel");
  // CH1 has index 0, so comparedChannel() counts from 0.
  for (int ch = 1; ch <= module::kChannels; ++ch) compareChannel_->addItem(QStringLiteral("CH%1").arg(ch));
  controls->addWidget(compareChannel_);
  // What the dashed line is, once there is one.
  compareLegend_ = new QWidget(this);
  compareLegend_->setObjectName("compareLegend");
  auto* legend = new QHBoxLayout(compareLegend_);
  legend->setContentsMargins(0, 0, 0, 0);
  legend->setSpacing(2);
  legend->addWidget(new DashSwatch(compareLegend_));
  compareLegendText_ = new QLabel(compareLegend_);
  compareLegendText_->setObjectName("compareLegendText");
  legend->addWidget(compareLegendText_);
  compareLegend_->setVisible(false);
  controls->addWidget(compareLegend_);
  // Connected after both boxes have their items, so filling them here sends no comparisonChanged.
  for (QComboBox* c : {compareStation_, compareChannel_})
    connect(c, &QComboBox::currentIndexChanged, this, [this] {
      showCompareLegend();
      emit comparisonChanged();
    });
  controls->addStretch(1);
  right->addLayout(controls);
  trend_ = new TrendView(this);
  // The box was set to index 1 before its handler was connected, so the chart has to be given the
  // same window here.
  trend_->setWindowMs(kWindowsMs[1]);
  right->addWidget(trend_, 1);
  auto* shows = new QGridLayout;
  shows->setSpacing(2);
  for (int ch = 0; ch < module::kChannels; ++ch) {
    auto* c = new QCheckBox(QStringLiteral("CH%1").arg(ch + 1), this);
    c->setObjectName(QStringLiteral("show%1").arg(ch + 1));
    c->setChecked(true);
    c->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(channelColor(ch).name()));
    connect(c, &QCheckBox::toggled, this, [this, ch](bool on) {
      trend_->setChannelVisible(ch, on);
      emit redrawAsked();
    });
    showChannel_[static_cast<size_t>(ch)] = c;
    // Eight boxes to a row: index 9, which is CH10, goes to row 1, column 1. Column 8 is left for
    // the two buttons.
    shows->addWidget(c, ch / 8, ch % 8);
  }
  // Every line, or none (to pick a few).
  showAll_ = new QPushButton(this);
  showAll_->setObjectName("showAll");
  showNone_ = new QPushButton(this);
  showNone_->setObjectName("showNone");
  for (auto [b, on] : {std::pair{showAll_, true}, std::pair{showNone_, false}}) {
    // The flag is copied into the lambda, as the loop's own binding is gone by the time of a
    // click.
    connect(b, &QPushButton::clicked, this, [this, on = on] { showAllChannels(on); });
    shows->addWidget(b, on ? 0 : 1, 8);
  }
  right->addLayout(shows);
  h->addLayout(right, 1);
  retranslate();
}

void LivePage::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  retranslate();
  showCompareLegend();
  // showTiles skips a tile that has not changed, so the stored ones are written again directly. A
  // channel that was never shown has nothing to redo.
  for (int ch = 0; ch < module::kChannels; ++ch)
    if (const auto& t = shownTiles_[static_cast<size_t>(ch)]) showTile(ch, *t);
}

// Changing an item's words leaves the current index alone, so neither the window's nor the
// comparison's handler runs. The pause button's word follows its checked state, as in its toggled
// handler.
void LivePage::retranslate() {
  windowLabel_->setText(tr("时间窗口"));
  for (int i = 0; i < window_->count(); ++i) window_->setItemText(i, tr(kWindowTexts[i]));
  pause_->setText(pause_->isChecked() ? tr("继续") : tr("暂停"));
  export_->setText(tr("导出"));
  export_->setToolTip(tr("图表存为 PNG 图片，所示时间窗口内的数据存为 CSV 文件 (列与记录文件相同)"));
  compareLabel_->setText(tr("对比"));
  compareStation_->setToolTip(tr("把另一站的一个通道画在趋势图上 (黑色虚线)"));
  for (int i = 0; i < compareStation_->count(); ++i) {
    const int st = compareStation_->itemData(i).toInt();
    compareStation_->setItemText(i, st ? tr("站%1").arg(st) : tr("不对比"));
  }
  showAll_->setText(tr("全部"));
  showAll_->setToolTip(tr("显示全部 16 条曲线"));
  showNone_->setText(tr("清除"));
  showNone_->setToolTip(tr("隐藏全部曲线"));
}

void LivePage::showAllChannels(bool on) {
  for (int ch = 0; ch < module::kChannels; ++ch) {
    QCheckBox* c = showChannel_[static_cast<size_t>(ch)];
    // With the box's signals blocked its toggled handler does not run, so the chart must be told
    // separately below.
    const QSignalBlocker quiet(c);
    c->setChecked(on);
    trend_->setChannelVisible(ch, on);
  }
  emit redrawAsked();  // once, not once a channel
}

void LivePage::showCompareLegend() {
  const int st = comparedStation();
  compareLegend_->setVisible(st != 0);
  if (st != 0) compareLegendText_->setText(tr("站%1 %2").arg(st).arg(compareChannel_->currentText()));
}

// Text that is no number, or an index that is not offered, gives index 1: with four entries, "3"
// is taken while "4" and "abc" fall back. If the index changes, the handler runs and windowChosen
// is sent as for a user's choice.
void LivePage::restoreWindow(const QString& stored) {
  bool good = false;
  const int i = stored.toInt(&good);
  window_->setCurrentIndex(good && i >= 0 && i < window_->count() ? i : 1);
}

// Refills the list and keeps the compared station if it is still offered: with 3 chosen, a new
// list of 2 and 3 keeps it, a list of 2 and 4 goes back to no comparison. The station must be read
// before clear() drops the items. No comparisonChanged is sent, so a caller learns the outcome
// from comparedStation().
void LivePage::setComparable(const std::vector<int>& stations) {
  const int keep = compareStation_->currentData().toInt();
  const QSignalBlocker quiet(compareStation_);
  compareStation_->clear();
  compareStation_->addItem(tr("不对比"), 0);
  for (int st : stations) compareStation_->addItem(tr("站%1").arg(st), st);
  const int i = compareStation_->findData(keep);
  compareStation_->setCurrentIndex(i >= 0 ? i : 0);
  showCompareLegend();
}

int LivePage::comparedStation() const { return compareStation_->currentData().toInt(); }

int LivePage::comparedChannel() const { return compareChannel_->currentIndex(); }

void LivePage::showTiles(const LiveBoard& board, int64_t now) {
  for (int ch = 0; ch < module::kChannels; ++ch) {
    // The state depends on `now`, so a tile can differ from the one shown without new data, by
    // turning stale.
    const Tile t = board.tile(ch, now);
    // Most refreshes change a few tiles: the others cost nothing.
    if (shownTiles_[static_cast<size_t>(ch)] == t) continue;
    // Kept for the comparison above and for changeEvent, which writes the tile again from it.
    shownTiles_[static_cast<size_t>(ch)] = t;
    showTile(ch, t);
  }
}

// Turns a tile into words and colours. The colours only go into looks_, since an alarm may cover
// them. The highest value is read whenever the lowest is present, which relies on LiveBoard
// setting and clearing the two together.
void LivePage::showTile(int ch, const Tile& t) {
  TileWidgets& w = tiles_[static_cast<size_t>(ch)];
  QString type;
  if (t.typeCode) {
    const auto name = module::sensorNameOf(*t.typeCode);
    // The length is passed along because a string_view need not end in a null character. A type
    // code without a name is shown as its number.
    type = name ? QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()))
                : tr("代码 %1").arg(*t.typeCode);
  }
  QString value;
  QColor ink = Qt::black, bg = Qt::white;
  // No unit while the type is not known (a listened bus): not a guessed one.
  const std::string_view unit = t.typeCode ? module::unitOf(*t.typeCode) : std::string_view();
  const QString tenths =
      t.tenths ? q(module::tenthsText(*t.tenths)) + (unit.empty() ? QString() : QStringLiteral(" ") + q(std::string(unit)))
               : QString();
  switch (t.state) {
    case TileState::NoData: value = QStringLiteral("--"); ink = Qt::gray; break;
    case TileState::Value: value = tenths; break;
    case TileState::Fault: value = tr("错误"); ink = Qt::red; break;
    case TileState::Disabled: value = tr("关闭"); ink = Qt::gray; bg = QColor(0xe0, 0xe0, 0xe0); break;
    case TileState::Stale:
      // A fault that has gone stale still reads as a fault: its stored number is the fault marker
      // and no temperature.
      value = tr("%1 (过时)").arg(t.tenths && *t.tenths == module::kFaultTemperature ? tr("错误") : tenths);
      ink = QColor(0xa0, 0x60, 0x00);
      bg = QColor(0xff, 0xf4, 0xe0);
      break;
  }
  // Only what changed, and palettes rather than style sheets: a tile
  // repaints at every value, and style-sheet painting costs several times more.
  const QString minMax = t.minTenths ? tr("最低 %1  最高 %2")
                                           .arg(q(module::tenthsText(*t.minTenths)), q(module::tenthsText(*t.maxTenths)))
                                     : tr("最低 --  最高 --");
  const QString title = QStringLiteral("CH%1  %2").arg(ch + 1).arg(type);
  w.title->setFullText(title);
  w.value->setFullText(value);
  // A stale value carries its mark in a smaller face, so the tile keeps its width.
  const int points = t.state == TileState::Stale ? 12 : 16;
  if (w.value->font().pointSize() != points) w.value->setFont(ui::UiFont(points, true));
  w.minMax->setFullText(minMax);
  looks_[static_cast<size_t>(ch)].ink = ink;
  looks_[static_cast<size_t>(ch)].bg = bg;
  paintTile(ch);
  const bool on = t.state != TileState::Disabled;
  if (w.title->isEnabled() != on) {
    w.title->setEnabled(on);
    w.minMax->setEnabled(on);
  }
}

void LivePage::showAlarms(const std::array<AlarmMark, module::kChannels>& marks, bool lit) {
  for (int ch = 0; ch < module::kChannels; ++ch) {
    Look& look = looks_[static_cast<size_t>(ch)];
    const AlarmMark& m = marks[static_cast<size_t>(ch)];
    // The phase matters only to a tile that blinks.
    const bool phase = m.unacknowledged ? lit : true;
    // A tile that does not blink has its phase held at true, so a change of `lit` alone ends here
    // for it.
    if (look.mark == m && look.lit == phase) continue;
    // Worked out before the stored mark is overwritten: a mere blink needs new colours but no new
    // words.
    const bool textChanged = !(look.mark == m);
    look.mark = m;
    look.lit = phase;
    paintTile(ch);
    if (!textChanged) continue;
    TileWidgets& w = tiles_[static_cast<size_t>(ch)];
    w.alarm->setFullText(m.condition);
    // Hidden when quiet, so that the title keeps the whole row.
    w.alarm->setVisible(!m.condition.isEmpty());
    // Says in words what the colour shows, for the tooltip and assistive technology. An alarm that
    // is no longer active is tested first and reads as recovered but unacknowledged; an active one
    // is told apart by its acknowledgement. Without an alarm the text stays empty, which also
    // clears the earlier tip and name.
    QString said;
    if (m.any())
      said = !m.active ? tr("CH%1：%2 已恢复，未确认").arg(ch + 1).arg(m.condition)
             : m.unacknowledged ? tr("CH%1：%2 报警，未确认").arg(ch + 1).arg(m.condition)
                                : tr("CH%1：%2 报警，已确认").arg(ch + 1).arg(m.condition);
    w.alarm->setExtraTip(said);
    w.frame->setAccessibleName(said);
  }
}

// Picks a tile's colours from looks_ alone. An alarm covers the state's colours without erasing
// them, so they come back when the mark goes, with no new reading needed.
void LivePage::paintTile(int ch) {
  const Look& look = looks_[static_cast<size_t>(ch)];
  TileWidgets& w = tiles_[static_cast<size_t>(ch)];
  const bool marked = look.mark.any();
  const QColor ink = marked ? markInk(look.mark, look.lit) : look.ink;
  const QColor bg = marked ? markFill(look.mark, look.lit) : look.bg;
  const QColor text = marked ? ink : QColor(Qt::black);  // title and extremes
  // Everything reads on the fill: a value's own colour (a fault's red) would not.
  for (auto [label, colour] : {std::pair{w.value, ink}, std::pair{w.alarm, ink}, std::pair{w.title, text},
                               std::pair{w.minMax, text}}) {
    if (label->palette().color(QPalette::WindowText) == colour) continue;
    // Starting from the label's own palette keeps its other colour roles as they are.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
  }
  if (w.frame->palette().color(QPalette::Window) != bg) {
    QPalette p = w.frame->palette();
    p.setColor(QPalette::Window, bg);
    w.frame->setPalette(p);
  }
}

// Saves the picture first, then the readings, asking for a path each time. Cancelling the first
// question ends the export; cancelling the second keeps the PNG and reports it alone. If the CSV
// fails, a box says so and the result is empty, though the PNG is already written. The returned
// Words hold copies of the paths and build their text when called, so it can follow a later
// language change.
std::optional<Words> LivePage::exportChart(const RecentCycles& recent, int64_t lastMs) {
  const QString dir = s_.settings.get(s_.appName, kSettingsSection, "ExportPath", QString());
  const QString stem = tr("趋势", "start of an exported file's name") +
                       QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss"));
  // Without a remembered folder the bare file name is suggested.
  const QString base = dir.isEmpty() ? stem : dir + "/" + stem;
  const QString png = s_.choosePath(FileUse::Write, tr("导出图表 (PNG)"), tr("PNG 图片 (*.png)"),
                                    base + ".png");
  if (png.isEmpty()) return std::nullopt;
  // The folder is remembered once a path is chosen, before anything is written, so it is kept even
  // if saving fails.
  s_.settings.save(s_.appName, kSettingsSection, "ExportPath", QFileInfo(png).absolutePath());
  // The picture is the chart widget painted at its present size.
  if (!trend_->grab().save(png, "PNG")) {
    s_.boxes.show(tr("无法保存图表:\n%1").arg(png), monitorTitle(), platform::MessageIcon::Warning);
    return std::nullopt;
  }
  // Only the last suffix is replaced: plot.v2.png suggests plot.v2.csv in the same folder.
  const QString csvSuggested = QFileInfo(png).path() + "/" + QFileInfo(png).completeBaseName() + ".csv";
  const QString csv = s_.choosePath(FileUse::Write, tr("导出数据 (CSV)"), tr("CSV 文件 (*.csv)"),
                                    csvSuggested);
  if (csv.isEmpty()) return Words([png] { return tr("图表已导出到 %1").arg(png); });
  const int64_t w = trend_->windowMs();
  // The window is counted back from lastMs: 600000 ms before 700000 gives 100000. A window of 0 or
  // less has no lower limit, and INT64_MIN stands for that.
  const int64_t from = w > 0 ? lastMs - w : INT64_MIN;
  const auto n = writeCyclesCsv(csv.toStdString(), recent, from);
  if (!n) {
    s_.boxes.show(tr("无法保存数据:\n%1").arg(describeShown(n.error())), monitorTitle(),
                  platform::MessageIcon::Warning);
    return std::nullopt;
  }
  // Rows are reported as cut only when the store is full and its first row is later than the start
  // asked for. A full store that reaches back to that start lacks nothing. With no lower limit, a
  // full store counts as cut, since earlier cycles may have been dropped.
  const bool cut =
      recent.rows().size() == RecentCycles::kMaxRows && !recent.rows().empty() && recent.rows().front().ms > from;
  return Words([png, csv, rows = *n, cut] {
    QString text = tr("已导出 %1 和 %2 (%3 行)").arg(png, csv).arg(rows);
    if (cut) text += tr("，只含最近 %1 个周期").arg(RecentCycles::kMaxRows);
    return text;
  });
}

}  // namespace monitor
