/*
 * Shows a bus as a table with one row per station: model, state, channels, round trip and
 * timeouts. Readings come through showStation() and alarms through showAlarms(), so each state and
 * channel cell has a Look that holds both parts, and paint() merges them; neither caller wipes out
 * the other's part. Cells are rewritten and measured only when they change, which keeps a refresh
 * cheap. setStations() must come first, as it sizes the per-row stores; a station without a row is
 * ignored.
 */
#include "monitor/BusOverview.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "codec/SensorTypes.h"
#include "module/ModuleMap.h"
#include "monitor/Language.h"
#include "ui/Fonts.h"

namespace monitor {

QString unitOf(std::optional<uint16_t> typeCode) {
  // A type not known (a listened bus, a station not yet set up): no unit
  // rather than a guessed one.
  if (!typeCode) return QString();
  // A string_view need not end in a zero, so its length goes along.
  const std::string_view unit = module::unitOf(*typeCode);
  return QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size()));
}

// The first case that fits wins, so the order counts. An exception reply shows its code as two hex
// digits in capitals: 11 reads "异常 0B". Only the failures after it carry the time they began, and
// a reply with a bad CRC is shown like no answer at all.
QString stationStateText(const StationStatus& s) {
  if (!s.polled) return QStringLiteral("--");
  if (s.ok) return QCoreApplication::translate("monitor::BusOverview", "正常");
  if (s.error.status == modbus::Status::Exception)
    return QCoreApplication::translate("monitor::BusOverview", "异常 %1").arg(QStringLiteral("%1").arg(s.error.exceptionCode, 2, 16, QChar('0')).toUpper());
  QString since;
  if (s.failingSinceEpochMs)
    since = QCoreApplication::translate("monitor::BusOverview", " (自 %1)").arg(QDateTime::fromMSecsSinceEpoch(*s.failingSinceEpochMs).toString("HH:mm:ss"));
  if (s.error.status == modbus::Status::NoAnswer || s.error.status == modbus::Status::BadCrc)
    return QCoreApplication::translate("monitor::BusOverview", "无应答") + since;
  return QCoreApplication::translate("monitor::BusOverview", "应答错误") + since;
}

QString compactCellText(const Tile& t) {
  const QString value = t.tenths ? QString::fromStdString(module::tenthsText(*t.tenths)) + unitOf(t.typeCode) : QString();
  switch (t.state) {
    case TileState::NoData: return QStringLiteral("--");
    case TileState::Value: return value;
    case TileState::Fault: return QCoreApplication::translate("monitor::BusOverview", "错误");
    case TileState::Disabled: return QCoreApplication::translate("monitor::BusOverview", "关闭");
    // A stale fault is still a fault: without the comparison, the value that marks one would
    // appear as a temperature with a star.
    case TileState::Stale:
      return (t.tenths && *t.tenths == module::kFaultTemperature ? QCoreApplication::translate("monitor::BusOverview", "错误") : value) +
             QStringLiteral(" *");
  }
  return {};
}

BusOverview::BusOverview(QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  table_ = new QTableWidget(0, kColumns, this);
  table_->setObjectName("overviewTable");
  table_->setFont(ui::UiFont(9));
  retranslate();
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(22);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);  // fitColumn sets the widths
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  v->addWidget(table_);
  // Rows follow the order of stations_, so the clicked row gives the station.
  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) {
    if (row >= 0 && row < static_cast<int>(stations_.size())) emit stationChosen(stations_[static_cast<size_t>(row)]);
  });
}

void BusOverview::retranslate() {
  QStringList heads = {tr("站"), tr("型号"), tr("状态")};
  for (int ch = 1; ch <= module::kChannels; ++ch) heads << QStringLiteral("CH%1").arg(ch);
  heads << tr("往返(ms)") << tr("超时");
  table_->setHorizontalHeaderLabels(heads);
  table_->setToolTip(tr("点击一行: 实时和配置页切换到该站\n*: 过时的值"));
}

void BusOverview::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  retranslate();
  // The headings have new texts, so their widths are taken anew before the columns are fitted
  // below.
  for (int col = 0; col < kColumns; ++col) headWidths_[static_cast<size_t>(col)] = table_->horizontalHeader()->sectionSizeHint(col);
  // Every cell is said again at the window's next refresh.
  for (auto& row : shownTiles_) row.fill(std::nullopt);
  for (int col = 0; col < kColumns; ++col) fitColumn(col);
}

int BusOverview::rowOf(int station) const {
  auto it = std::find(stations_.begin(), stations_.end(), station);
  return it == stations_.end() ? -1 : static_cast<int>(it - stations_.begin());
}

// Builds the rows from nothing, in an order that matters: items exist before a text is set, the
// per-row stores are sized before measure() writes to them, and the cells are measured before the
// columns are fitted. setChosen() comes last, since it reads stations_ and the items and marks the
// chosen row.
void BusOverview::setStations(const std::vector<int>& stations) {
  stations_ = stations;
  table_->clearContents();
  table_->setRowCount(static_cast<int>(stations.size()));
  for (int row = 0; row < table_->rowCount(); ++row)
    for (int col = 0; col < kColumns; ++col) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(col == 2 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
      table_->setItem(row, col, item);
    }
  for (size_t i = 0; i < stations.size(); ++i)
    table_->item(static_cast<int>(i), 0)->setText(QString::number(stations[i]));
  for (int col = 0; col < kColumns; ++col) headWidths_[static_cast<size_t>(col)] = table_->horizontalHeader()->sectionSizeHint(col);
  textWidths_.clear();  // the style or font may have changed since
  cellWidths_.assign(stations.size(), {});
  shownTiles_.assign(stations.size(), {});
  looks_.assign(stations.size(), {});
  for (int row = 0; row < table_->rowCount(); ++row)
    for (int col = 0; col < kColumns; ++col) measure(row, col);
  for (int col = 0; col < kColumns; ++col) fitColumn(col);
  setChosen(chosen_);
}

// Stores one cell's width and leaves the column to fitColumn(). Widths are remembered by text,
// which holds because the columns other than 0 share one font: "25.3" measured in one channel
// serves the others.
void BusOverview::measure(int row, int col) {
  int& width = cellWidths_[static_cast<size_t>(row)][static_cast<size_t>(col)];
  const QModelIndex at = table_->model()->index(row, col);
  if (col == 0) {  // its own font (the chosen one bold)
    width = table_->sizeHintForIndex(at).width();
    return;
  }
  const QString text = table_->item(row, col)->text();
  if (const auto it = textWidths_.constFind(text); it != textWidths_.constEnd()) {
    width = *it;
    return;
  }
  if (textWidths_.size() > 4096) textWidths_.clear();  // bounded however the values wander
  width = table_->sizeHintForIndex(at).width();
  textWidths_.insert(text, width);
}

// Looks at the cells of all rows, so the column also narrows when its longest text goes. Cells of
// 40 and 52 with the grid on give 53; a heading of 48 changes nothing, one of 60 would win, within
// the header's own limits.
void BusOverview::fitColumn(int col) {
  int widest = 0;
  for (const auto& row : cellWidths_) widest = std::max(widest, row[static_cast<size_t>(col)]);
  if (table_->showGrid()) ++widest;  // as the view counts a cell
  const QHeaderView* h = table_->horizontalHeader();
  const int width = std::clamp(std::max(widest, headWidths_[static_cast<size_t>(col)]), h->minimumSectionSize(),
                               h->maximumSectionSize());
  if (table_->columnWidth(col) != width) table_->setColumnWidth(col, width);
}

// A station that is not listed leaves no row marked, but chosen_ keeps it and setStations() marks
// it once it has a row. Bold and the arrow both change the width, so column 0 is measured again.
void BusOverview::setChosen(int station) {
  chosen_ = station;
  for (int row = 0; row < table_->rowCount(); ++row) {
    QTableWidgetItem* item = table_->item(row, 0);
    QFont f = item->font();
    f.setBold(stations_[static_cast<size_t>(row)] == station);
    item->setFont(f);
    item->setText(QString::number(stations_[static_cast<size_t>(row)]) +
                  (stations_[static_cast<size_t>(row)] == station ? QStringLiteral(" ▶") : QString()));
    measure(row, 0);
  }
  fitColumn(0);
}

void BusOverview::setCell(int row, int col, const QString& text, const QColor& color, const QColor& background,
                          const QString& tip) {
  QTableWidgetItem* item = table_->item(row, col);
  if (!item) return;
  // Only what changed: the table repaints what is set.
  if (item->text() != text) {
    // measure() reads the item's text, so it must follow setText(); colours and tips do not alter
    // a width and skip both steps.
    item->setText(text);
    measure(row, col);
    fitColumn(col);
  }
  if (item->foreground().color() != color) item->setForeground(color);
  if (item->background().color() != background) item->setBackground(background);
  if (item->toolTip() != tip) item->setToolTip(tip);
}

void BusOverview::showStation(int station, const LiveBoard& board, const StationStatus& status, int64_t nowMs) {
  const int row = rowOf(station);
  if (row < 0) return;
  const auto& id = board.identity();
  // Colours by value: parsing their names was a share of every refresh.
  const QColor black(Qt::black), white(Qt::white), gray(0x80, 0x80, 0x80), red(Qt::red),
      darkGreen(0x00, 0x64, 0x00), offBg(0xe0, 0xe0, 0xe0), staleInk(0xa0, 0x60, 0x00), staleBg(0xff, 0xf4, 0xe0);
  // Model, round trip and timeouts carry no alarm mark and go straight to setCell(); the state and
  // the channels go through look() and paint().
  setCell(row, 1, id ? QString::fromStdString(id->model) : QStringLiteral("--"), black, white);
  const QString state = stationStateText(status);
  const bool bad = status.polled && !status.ok;
  {
    Look& l = look(row, 2);
    l.text = state;
    l.color = bad ? red : status.ok ? darkGreen : gray;
    l.background = white;
    l.tip = bad ? describeShown(status.error) : QString();
    paint(row, 2);
  }
  for (int ch = 0; ch < module::kChannels; ++ch) {
    const Tile t = board.tile(ch, nowMs);
    // An empty entry equals no tile, so the first refresh after setStations() or a language change
    // writes the cell. Skipping an equal tile later loses no alarm, as showAlarms() paints on its
    // own.
    std::optional<Tile>& shown = shownTiles_[static_cast<size_t>(row)][static_cast<size_t>(ch)];
    if (shown == t) continue;
    shown = t;
    QColor color = black, bg = white;
    QString tip;
    switch (t.state) {
      case TileState::NoData: color = gray; break;
      case TileState::Value: break;
      case TileState::Fault: color = red; break;
      case TileState::Disabled: color = gray; bg = offBg; break;
      case TileState::Stale:
        color = staleInk;
        bg = staleBg;
        tip = tr("过时");
        break;
    }
    Look& l = look(row, kFirstChannelColumn + ch);
    l.text = compactCellText(t);
    l.color = color;
    l.background = bg;
    l.tip = tip;
    paint(row, kFirstChannelColumn + ch);
  }
  const LinkFigures& f = status.figures;
  // Without replies there is no mean to show. The figures are in microseconds: 12345 becomes
  // "12.3".
  setCell(row, kFirstChannelColumn + module::kChannels,
          f.replies ? QString::number(f.meanRoundTripUs / 1000.0, 'f', 1) : QStringLiteral("--"), black, white,
          tr("最近 %1 ms, p95 %2 ms")
              .arg(QString::number(static_cast<double>(f.lastRoundTripUs) / 1000.0, 'f', 1),
                   QString::number(static_cast<double>(f.p95RoundTripUs) / 1000.0, 'f', 1)));
  setCell(row, kFirstChannelColumn + module::kChannels + 1, QString::number(f.timeouts), f.timeouts ? red : black,
          white, tr("请求 %1, 应答 %2").arg(f.requests).arg(f.replies));
}

void BusOverview::showAlarms(int station, const AlarmMark& stationMark, const std::array<AlarmMark, 16>& channelMarks,
                             bool lit) {
  const int row = rowOf(station);
  if (row < 0) return;
  // Covers the state column and the channel columns. channelMarks has 16 entries, so kChannels
  // must not exceed that.
  for (int col = 2; col < kFirstChannelColumn + module::kChannels; ++col) {
    if (col > 2 && col < kFirstChannelColumn) continue;
    const AlarmMark& m = col == 2 ? stationMark : channelMarks[static_cast<size_t>(col - kFirstChannelColumn)];
    Look& l = look(row, col);
    // A steady mark is stored as lit, so a turn of the blink finds it unchanged and repaints only
    // the unacknowledged cells.
    const bool phase = m.unacknowledged ? lit : true;  // only what blinks has a phase
    if (l.mark == m && l.lit == phase) continue;
    l.mark = m;
    l.lit = phase;
    paint(row, col);
  }
}

// Joins a reading's look with its alarm mark. The mark's colours replace the reading's and its
// condition is added to the text: "25.3" with "高高" reads "25.3 高高". That text is the same in both
// blink phases, so blinking measures and resizes nothing. The reading's own tip, such as the stale
// note, moves to the second line.
void BusOverview::paint(int row, int col) {
  const Look& l = look(row, col);
  if (!l.mark.any()) {
    setCell(row, col, l.text, l.color, l.background, l.tip);
    return;
  }
  // The state column names a lost station already ("无应答 (自 ...)").
  const QString text = l.text.startsWith(l.mark.condition) ? l.text : l.text + QStringLiteral(" ") + l.mark.condition;
  // A cleared mark is shown only while it waits for acknowledgement, so three texts cover the
  // cases.
  const QString said = l.mark.active ? (l.mark.unacknowledged ? tr("%1 报警，未确认") : tr("%1 报警，已确认"))
                                     : tr("%1 已恢复，未确认");
  const QString tip = said.arg(l.mark.condition) + (l.tip.isEmpty() ? QString() : QStringLiteral("\n") + l.tip);
  setCell(row, col, text, markInk(l.mark, l.lit), markFill(l.mark, l.lit), tip);
}

}  // namespace monitor
