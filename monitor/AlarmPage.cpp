/*
 * Shows the desk's alarms and events in two tables and passes the user's choices back: the file,
 * the alarms to acknowledge, the sound. The desk's changed signal refills the active table from
 * rows(), and eventAdded puts one row on top of the events. The page keeps the rows, path and
 * error it last showed, to skip equal updates and to repeat the file line in another language. The
 * constructor does not read the settings; restore() does.
 */
#include "monitor/AlarmPage.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "alarm/AlarmFile.h"
#include "monitor/AlarmDialog.h"
#include "monitor/ElidedLabel.h"
#include "ui/Fonts.h"

namespace monitor {

namespace {

QTableWidget* makeTable(QWidget* parent, const char* name, int columns) {
  auto* t = new QTableWidget(0, columns, parent);
  t->setObjectName(name);
  t->setFont(ui::UiFont(9));
  t->verticalHeader()->setVisible(false);
  t->verticalHeader()->setDefaultSectionSize(22);
  t->horizontalHeader()->setStretchLastSection(true);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  // Fixed widths that fit their texts: measuring 500 rows at every event
  // would cost more than it shows.
  const QFontMetrics fm(t->font());
  t->setColumnWidth(0, fm.horizontalAdvance(QStringLiteral("2027-01-03 00:00:00")) + 16);
  // The last column gets no width because it stretches over the rest: of 7 columns, 0 fits a time
  // and 1 to 5 a number.
  for (int col = 1; col < columns - 1; ++col) t->setColumnWidth(col, fm.horizontalAdvance(QStringLiteral("-0000.0")) + 24);
  return t;
}

}  // namespace

AlarmPage::AlarmPage(const MonitorServices& services, AlarmDesk& desk, QWidget* parent)
    : QWidget(parent), s_(services), desk_(desk) {
  auto* v = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  fileTitle_ = new QLabel(this);
  top->addWidget(fileTitle_);
  file_ = new ElidedLabel(this, Qt::ElideMiddle);
  file_->setObjectName("alarmFile");
  top->addWidget(file_, 1);
  choose_ = new QPushButton(this);
  choose_->setObjectName("alarmChoose");
  connect(choose_, &QPushButton::clicked, this, &AlarmPage::onChoose);
  top->addWidget(choose_);
  edit_ = new QPushButton(this);
  edit_->setObjectName("alarmEdit");
  connect(edit_, &QPushButton::clicked, this, &AlarmPage::onEdit);
  top->addWidget(edit_);
  sound_ = new QCheckBox(this);
  sound_->setObjectName("alarmSound");
  // Runs for a click and for setSound() alike, since setChecked() emits toggled when the state
  // changes; setSound() therefore saves the setting too.
  connect(sound_, &QCheckBox::toggled, this, [this](bool on) {
    desk_.setSound(on);
    s_.settings.save(s_.appName, kSettingsSection, "AlarmSound", on ? QStringLiteral("1") : QStringLiteral("0"));
  });
  top->addWidget(sound_);
  v->addLayout(top);
  fileError_ = new ElidedLabel(this);
  fileError_->setObjectName("alarmFileError");
  QPalette red = fileError_->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  fileError_->setPalette(red);
  v->addWidget(fileError_);

  auto* activeHead = new QHBoxLayout;
  activeTitle_ = new QLabel(this);
  activeTitle_->setFont(ui::UiFont(10, true));
  activeHead->addWidget(activeTitle_);
  activeHead->addStretch(1);
  ack_ = new QPushButton(this);
  ack_->setObjectName("alarmAck");
  connect(ack_, &QPushButton::clicked, this, [this] {
    // showActive() fills the table in the order of the desk's rows(), so the table's row number
    // can be handed over as it is.
    if (const int row = chosenRow(); row >= 0) desk_.acknowledge(row);
  });
  activeHead->addWidget(ack_);
  ackAll_ = new QPushButton(this);
  ackAll_->setObjectName("alarmAckAll");
  connect(ackAll_, &QPushButton::clicked, &desk_, &AlarmDesk::acknowledgeAll);
  activeHead->addWidget(ackAll_);
  v->addLayout(activeHead);
  active_ = makeTable(this, "alarmActive", 7);
  activeTitle_->setBuddy(active_);  // names the table for assistive technology
  connect(active_, &QTableWidget::itemSelectionChanged, this, [this] { ack_->setEnabled(chosenRow() >= 0); });
  v->addWidget(active_, 2);
  eventsTitle_ = new QLabel(this);
  eventsTitle_->setFont(ui::UiFont(10, true));
  v->addWidget(eventsTitle_);
  events_ = makeTable(this, "alarmEvents", 7);
  eventsTitle_->setBuddy(events_);
  v->addWidget(events_, 3);
  // Switched off here because showActive() returns early as long as there are no alarms, and would
  // not do it.
  ack_->setEnabled(false);
  ackAll_->setEnabled(false);
  connect(&desk_, &AlarmDesk::changed, this, [this] { showActive(desk_.rows()); });
  connect(&desk_, &AlarmDesk::eventAdded, this, &AlarmPage::addEvent);
  connect(&desk_, &AlarmDesk::eventLogFailed, this, [this](const QString& error) {
    s_.boxes.show(tr("无法写入报警事件记录:\n%1").arg(error), monitorTitle(), platform::MessageIcon::Warning);
  });
  retranslate();
}

void AlarmPage::restore() {
  // Off unless the user turned it on.
  setSound(s_.settings.get(s_.appName, kSettingsSection, "AlarmSound", QStringLiteral("0")) == QStringLiteral("1"));
  // Told directly as well: setting an unchecked box to unchecked emits nothing, and the desk would
  // not hear of it.
  desk_.setSound(soundOn());
  const QString path = s_.settings.get(s_.appName, kSettingsSection, "AlarmPath", QString());
  if (!path.isEmpty()) use(path);
  else showFile({}, {});
}

// A failed load leaves the desk on its earlier file, so desk_.path() then names that one, or is
// empty when there was none, and the error stands below it.
void AlarmPage::use(const QString& path) {
  const QString error = desk_.load(path);
  // A file that cannot be read is named with why; the alarms stay as they were.
  showFile(error.isEmpty() ? path : desk_.path(), error.isEmpty() ? QString() : tr("无法读取报警文件: %1").arg(error));
}

void AlarmPage::onChoose() {
  const QString path = s_.choosePath(FileUse::Open, tr("选择报警文件"), tr("报警文件 (*.json);;所有文件 (*)"),
                                     s_.settings.get(s_.appName, kSettingsSection, "AlarmPath", QString()));
  if (path.isEmpty()) return;
  // Stored before the file is read, so restore() tries the user's choice again even if it does not
  // load now.
  s_.settings.save(s_.appName, kSettingsSection, "AlarmPath", path);
  use(path);
}

void AlarmPage::onEdit() {
  // dialog_ is a QPointer and the dialog deletes itself on closing, so the pointer is null again
  // afterwards and the next click builds a new one.
  if (dialog_) {
    dialog_->raise();
    return;
  }
  // The dialog gets a copy of the rules, or an empty set when no file is loaded. The callback
  // returns the text to show, empty for success; each return must be a QString because the
  // lambda's return type is deduced.
  dialog_ = new AlarmDialog(window(), desk_.rules().value_or(alarms::AlarmRules{}), desk_.chosen(),
                            [this](const alarms::AlarmRules& rules) {
                              QString path = desk_.path();
                              // With no file in use, the first save asks for one. Cancelling there
                              // only returns a message, and the dialog keeps its edits.
                              if (path.isEmpty()) {
                                path = s_.choosePath(FileUse::Write, tr("保存报警文件"), tr("报警文件 (*.json)"),
                                                     QStringLiteral("alarms.json"));
                                if (path.isEmpty()) return tr("未保存");
                              }
                              const QString error = desk_.save(path, rules);
                              if (!error.isEmpty()) return tr("无法保存: %1").arg(error);
                              s_.settings.save(s_.appName, kSettingsSection, "AlarmPath", path);
                              showFile(path, {});
                              return QString();
                            });
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  dialog_->show();
}

void AlarmPage::retranslate() {
  fileTitle_->setText(tr("报警文件"));
  choose_->setText(tr("选择…"));
  choose_->setToolTip(tr("选择报警文件 (与 qv64k-cli 相同的格式)"));
  edit_->setText(tr("编辑…"));
  edit_->setToolTip(tr("按通道编辑限值、死区和延时，存入报警文件"));
  sound_->setText(tr("报警声音"));
  sound_->setToolTip(tr("新报警出现时响铃"));
  activeTitle_->setText(tr("当前报警"));
  ack_->setText(tr("确认"));
  ack_->setToolTip(tr("确认所选的报警"));
  ackAll_->setText(tr("全部确认"));
  eventsTitle_->setText(tr("最近事件"));
  active_->setHorizontalHeaderLabels(
      {tr("时间"), tr("站"), tr("通道"), tr("条件"), tr("值"), tr("限值"), tr("状态")});
  events_->setHorizontalHeaderLabels(
      {tr("时间"), tr("事件"), tr("站"), tr("通道"), tr("条件"), tr("值"), tr("限值")});
  active_->setAccessibleName(tr("当前报警"));
  events_->setAccessibleName(tr("最近事件"));
  // Said again from the kept values, because the text for "no file" is translated too.
  showFile(path_, error_);
}

void AlarmPage::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::LanguageChange) retranslate();
}

void AlarmPage::showFile(const QString& path, const QString& error) {
  path_ = path;
  error_ = error;
  file_->setFullText(path.isEmpty() ? tr("未选择 (不监视报警)") : path);
  fileError_->setFullText(error);
}

// Fills a row and reuses its items; a row just inserted has none, so they are made here and the
// table owns them. Setting an item repaints it, hence the comparisons. An invalid fill leaves the
// whole row black on white, which addEvent() relies on because its column 3 is the channel.
void AlarmPage::setRow(QTableWidget* t, int row, const QStringList& cells, const QColor& ink, const QColor& fill) {
  for (int col = 0; col < cells.size(); ++col) {
    QTableWidgetItem* item = t->item(row, col);
    if (!item) {
      item = new QTableWidgetItem;
      t->setItem(row, col, item);
    }
    if (item->text() != cells[col]) item->setText(cells[col]);
    // The condition carries its severity's colour.
    const bool coloured = col == 3 && fill.isValid();
    const QColor f = coloured ? fill : QColor(Qt::white), i = coloured ? ink : QColor(Qt::black);
    if (item->background().color() != f) item->setBackground(f);
    if (item->foreground().color() != i) item->setForeground(i);
  }
}

void AlarmPage::showActive(const std::vector<AlarmRow>& rows) {
  // AlarmRow compares its texts and its mark, so an update that changes neither costs no table
  // work.
  if (rows == shown_) return;
  const int keep = chosenRow();
  shown_ = rows;
  active_->setRowCount(static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const AlarmRow& r = rows[i];
    const QColor fill = r.mark.active ? alarmFill(r.mark.tone) : alarmClearedFill(r.mark.tone);
    setRow(active_, static_cast<int>(i), {r.time, r.station, r.channel, r.condition, r.value, r.limit, r.state},
           r.mark.active ? alarmInk(r.mark.tone) : QColor(Qt::black), fill);
  }
  // A chosen row past the new end is let go: with row 2 chosen and two rows left, 2 >= 2 clears
  // the selection, and "确认" goes off below.
  if (keep >= static_cast<int>(rows.size())) active_->clearSelection();
  bool unacknowledged = false;
  for (const AlarmRow& r : rows) unacknowledged = unacknowledged || r.mark.unacknowledged;
  // Alarms that are active but already acknowledged do not keep "全部确认" enabled.
  ackAll_->setEnabled(unacknowledged);
  ack_->setEnabled(chosenRow() >= 0);
}

// Adds on top and cuts at the bottom: the 501st event pushes the oldest to row 500, and
// setRowCount(500) drops it with its items.
void AlarmPage::addEvent(const EventRow& r) {
  events_->insertRow(0);
  setRow(events_, 0, {r.time, r.what, r.station, r.channel, r.condition, r.value, r.limit}, {}, {});
  if (events_->rowCount() > kMaxEvents) events_->setRowCount(kMaxEvents);
}

void AlarmPage::clearEvents() { events_->setRowCount(0); }

void AlarmPage::setSound(bool on) { sound_->setChecked(on); }

bool AlarmPage::soundOn() const { return sound_->isChecked(); }

// The selection settings in makeTable() leave at most one row here, so the first is the only one.
int AlarmPage::chosenRow() const {
  const auto rows = active_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

}  // namespace monitor
