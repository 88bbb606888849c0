/*
 * Edits one channel's limits, deadband and delays at a time in the dialog's own copy of the rules.
 * load() fills the widgets from that copy for the station and channel shown, and store() writes
 * them back as they change, so moving to another channel needs no question about saving. loading_
 * keeps the two apart while the widgets are being filled. Nothing leaves the copy until onSave()
 * hands the whole rule set to the callback.
 */
#include "monitor/AlarmDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace monitor {

namespace {

// Turns a severity box's index back into a severity. The order must match the enumerators' numeric
// values, which load() casts to an index, and the names in retranslate(): index 2 is Major, shown
// as "主要".
constexpr alarms::Severity kSeverities[] = {alarms::Severity::Info, alarms::Severity::Minor, alarms::Severity::Major,
                                           alarms::Severity::Critical};

QDoubleSpinBox* makeBox(QWidget* parent, const char* name, double low, double high) {
  auto* b = new QDoubleSpinBox(parent);
  b->setObjectName(name);
  b->setDecimals(1);
  b->setRange(low, high);
  return b;
}

// Lets load() and store() walk the limits by index. The order is that of limits_ and of the
// labels, so c.*kLimitFields[2] is c.l and belongs to the third row; changing one order alone
// would put limits under the wrong label.
std::optional<alarms::Limit> alarms::ChannelRules::*const kLimitFields[] = {
    &alarms::ChannelRules::hh, &alarms::ChannelRules::h, &alarms::ChannelRules::l, &alarms::ChannelRules::ll};

}  // namespace

AlarmDialog::AlarmDialog(QWidget* parent, alarms::AlarmRules rules, int station, Save save)
    : QDialog(parent), rules_(std::move(rules)), save_(std::move(save)), station_(station) {
  setObjectName("alarmDialog");
  auto* v = new QVBoxLayout(this);
  auto* which = new QHBoxLayout;
  stationLabel_ = new QLabel(this);
  which->addWidget(stationLabel_);
  stationBox_ = new QSpinBox(this);
  stationBox_->setObjectName("alarmStation");
  stationBox_->setRange(1, 247);
  stationBox_->setValue(station);
  stationLabel_->setBuddy(stationBox_);
  which->addWidget(stationBox_);
  channelLabel_ = new QLabel(this);
  which->addWidget(channelLabel_);
  channelBox_ = new QComboBox(this);
  channelBox_->setObjectName("alarmChannel");
  for (int ch = 1; ch <= module::kChannels; ++ch) channelBox_->addItem(QStringLiteral("CH%1").arg(ch));
  channelLabel_->setBuddy(channelBox_);
  which->addWidget(channelBox_);
  which->addStretch(1);
  v->addLayout(which);

  auto* grid = new QGridLayout;
  const char* names[] = {"hh", "h", "l", "ll"};
  for (int i = 0; i < 4; ++i) {
    const QString n = QString::fromLatin1(names[i]);
    limitLabels_[static_cast<size_t>(i)] = new QLabel(this);
    LimitRow& r = limits_[static_cast<size_t>(i)];
    r.on = new QCheckBox(this);
    r.on->setObjectName("alarmOn_" + n);
    r.value = makeBox(this, "", -3276.8, 3276.7);
    r.value->setObjectName("alarmLimit_" + n);
    r.severity = new QComboBox(this);
    r.severity->setObjectName("alarmSeverity_" + n);
    // These empty items only make the places; retranslate() names them and can do so again without
    // moving the chosen index.
    for (int s = 0; s < 4; ++s) r.severity->addItem(QString());
    limitLabels_[static_cast<size_t>(i)]->setBuddy(r.on);
    grid->addWidget(limitLabels_[static_cast<size_t>(i)], i, 0);
    grid->addWidget(r.on, i, 1);
    grid->addWidget(r.value, i, 2);
    grid->addWidget(r.severity, i, 3);
  }
  deadbandLabel_ = new QLabel(this);
  deadband_ = makeBox(this, "alarmDeadband", 0, 1000);
  deadbandLabel_->setBuddy(deadband_);
  onDelayLabel_ = new QLabel(this);
  onDelay_ = makeBox(this, "alarmOnDelay", 0, 86400);
  onDelayLabel_->setBuddy(onDelay_);
  offDelayLabel_ = new QLabel(this);
  offDelay_ = makeBox(this, "alarmOffDelay", 0, 86400);
  offDelayLabel_->setBuddy(offDelay_);
  // The limits fill rows 0 to 3, so deadband and delays take rows 4 to 6, with their boxes in
  // column 2 under the limit values.
  int row = 4;
  for (auto [label, box] : {std::pair{deadbandLabel_, deadband_}, std::pair{onDelayLabel_, onDelay_},
                            std::pair{offDelayLabel_, offDelay_}}) {
    grid->addWidget(label, row, 0);
    grid->addWidget(box, row, 2);
    ++row;
  }
  v->addLayout(grid);
  status_ = new QLabel(this);
  status_->setObjectName("alarmDialogStatus");
  status_->setWordWrap(true);
  v->addWidget(status_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  saveButton_ = new QPushButton(this);
  saveButton_->setObjectName("alarmSave");
  connect(saveButton_, &QPushButton::clicked, this, &AlarmDialog::onSave);
  buttons->addWidget(saveButton_);
  closeButton_ = new QPushButton(this);
  closeButton_->setObjectName("alarmClose");
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);
  buttons->addWidget(closeButton_);
  v->addLayout(buttons);

  // Every change goes into the copy at once; another channel then shows its own.
  for (const LimitRow& r : limits_) {
    // store() reads all of these widgets, so it is connected only after the last of them exists;
    // adding the first severity item above already changes an index.
    connect(r.on, &QCheckBox::toggled, this, [this] { store(); });
    connect(r.value, &QDoubleSpinBox::valueChanged, this, [this] { store(); });
    connect(r.severity, &QComboBox::currentIndexChanged, this, [this] { store(); });
  }
  for (QDoubleSpinBox* b : {deadband_, onDelay_, offDelay_})
    connect(b, &QDoubleSpinBox::valueChanged, this, [this] { store(); });
  connect(stationBox_, &QSpinBox::valueChanged, this, [this](int s) { choose(s, channel_); });
  connect(channelBox_, &QComboBox::currentIndexChanged, this, [this](int ch) {
    if (ch >= 0) choose(station_, ch);
  });
  retranslate();
  load();
}

void AlarmDialog::retranslate() {
  setWindowTitle(tr("报警设置"));
  stationLabel_->setText(tr("站"));
  channelLabel_->setText(tr("通道"));
  const QString limitNames[] = {tr("高高限"), tr("高限"), tr("低限"), tr("低低限")};
  const QString severityNames[] = {tr("提示"), tr("次要"), tr("主要"), tr("严重")};
  for (size_t i = 0; i < 4; ++i) {
    limitLabels_[i]->setText(limitNames[i]);
    limits_[i].on->setText(tr("启用"));
    limits_[i].on->setAccessibleName(limitNames[i]);
    limits_[i].value->setAccessibleName(tr("%1 值").arg(limitNames[i]));
    limits_[i].severity->setAccessibleName(tr("%1 级别").arg(limitNames[i]));
    for (int s = 0; s < 4; ++s) limits_[i].severity->setItemText(s, severityNames[s]);
  }
  deadbandLabel_->setText(tr("死区"));
  deadband_->setToolTip(tr("越限后，值回到限值以内超过死区才恢复"));
  onDelayLabel_->setText(tr("报警延时 (秒)"));
  onDelay_->setToolTip(tr("条件持续这么久才报警"));
  offDelayLabel_->setText(tr("恢复延时 (秒)"));
  offDelay_->setToolTip(tr("条件消失这么久才恢复"));
  saveButton_->setText(tr("保存"));
  saveButton_->setToolTip(tr("存入报警文件并立即使用"));
  closeButton_->setText(tr("关闭"));
}

void AlarmDialog::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::LanguageChange) retranslate();
}

// Sets both members before touching the boxes, because each box's signal calls choose() again and
// that inner call must find the new pair. With station 5 and CH1 shown, choose(7, 2) sets the
// station box, whose signal calls choose(7, 2) and not choose(7, 0). The comparisons end the
// recursion.
void AlarmDialog::choose(int station, int channel) {
  station_ = station;
  channel_ = channel;
  if (stationBox_->value() != station) stationBox_->setValue(station);
  if (channelBox_->currentIndex() != channel) channelBox_->setCurrentIndex(channel);
  load();
}

void AlarmDialog::load() {
  // The setters below fire the signals that call store(); without the flag it would write a
  // half-filled mix of two channels into the rules.
  loading_ = true;
  const alarms::StationRules* st = rules_.station(station_);
  // A station missing from the rules shows a default channel and is not created by being looked
  // at.
  const alarms::ChannelRules none;
  const alarms::ChannelRules& c = st ? st->channels[static_cast<size_t>(channel_)] : none;
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<alarms::Limit>& limit = c.*kLimitFields[i];
    LimitRow& r = limits_[i];
    r.on->setChecked(limit.has_value());
    r.value->setValue(limit ? limit->value : 0);
    r.value->setEnabled(limit.has_value());
    // A limit that is off holds 0 and Major, which are what the user starts from on ticking its
    // box.
    const alarms::Severity s = limit ? limit->severity : alarms::Severity::Major;
    r.severity->setCurrentIndex(static_cast<int>(s));
    r.severity->setEnabled(limit.has_value());
  }
  deadband_->setValue(c.deadband);
  onDelay_->setValue(c.onDelayS);
  offDelay_->setValue(c.offDelayS);
  loading_ = false;
}

void AlarmDialog::store() {
  if (loading_) return;
  alarms::ChannelRules c;
  // Starts from the stored channel and not from an empty one, so fields without a widget survive
  // the edit.
  if (const alarms::StationRules* st = rules_.station(station_)) c = st->channels[static_cast<size_t>(channel_)];
  for (size_t i = 0; i < 4; ++i) {
    LimitRow& r = limits_[i];
    r.value->setEnabled(r.on->isChecked());
    r.severity->setEnabled(r.on->isChecked());
    std::optional<alarms::Limit>& limit = c.*kLimitFields[i];
    // A combo box with nothing chosen has index -1; max() turns that into 0, Info, so the array is
    // not read before its start.
    if (r.on->isChecked()) limit = alarms::Limit{r.value->value(), kSeverities[std::max(0, r.severity->currentIndex())]};
    else limit.reset();
  }
  c.deadband = deadband_->value();
  c.onDelayS = onDelay_->value();
  c.offDelayS = offDelay_->value();
  const alarms::StationRules* st = rules_.station(station_);
  // A station not yet in the file joins it with the defaults of its own
  // conditions once one of its channels is watched.
  if (!st && !c.any()) return;
  rules_.stations[station_].channels[static_cast<size_t>(channel_)] = c;
  // The last save's message no longer describes the copy once it has been edited.
  status_->clear();
}

// A failed save leaves the dialog open and the copy as it is, so the user can try again.
void AlarmDialog::onSave() {
  const QString error = save_ ? save_(rules_) : QString();
  status_->setText(error.isEmpty() ? tr("已保存") : error);
}

}  // namespace monitor
