/*
 * Collects the settings of an offset calibration in a form, hands them to the caller's start
 * callback and later shows the finished run as a table and a status line. onStart() checks the
 * channel list, drops the last result and locks the start button until showResult() brings the new
 * run, which showRun() draws. Whatever is on screen is also kept in a form that can be worded
 * again: labels with their source text, the status as a function, the result as the run itself.
 * changeEvent() rebuilds the window from these when the language changes.
 */
#include "monitor/CalibrateDialog.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "module/ModuleMap.h"
#include "monitor/Language.h"
#include "texts/Language.h"

namespace monitor {

namespace {

// The codes are matched letter for letter, and any other string, an empty one too, is shown as a
// communication error. A new code therefore needs its own line here.
QString resultText(const std::string& r) {
  if (r == "ok") return QCoreApplication::translate("monitor::CalibrateDialog", "合格");
  if (r == "fault") return QCoreApplication::translate("monitor::CalibrateDialog", "传感器故障");
  if (r == "spread") return QCoreApplication::translate("monitor::CalibrateDialog", "读数波动超差");
  if (r == "offset out of range") return QCoreApplication::translate("monitor::CalibrateDialog", "偏移超出范围");
  if (r == "not verified") return QCoreApplication::translate("monitor::CalibrateDialog", "验证未通过");
  if (r == "disabled") return QCoreApplication::translate("monitor::CalibrateDialog", "通道未启用");
  return QCoreApplication::translate("monitor::CalibrateDialog", "通信错误");
}

// The readings are tenths of a degree. One fault marker among them decides the whole text, since
// averaging it in would give a false temperature. Otherwise the mean is rounded to whole tenths:
// 235, 236 and 236 sum to 707, the mean 235.67 becomes 236.
QString meanText(const std::vector<int>& v) {
  if (v.empty()) return QStringLiteral("—");
  double s = 0;
  for (int x : v) {
    if (x == module::kFaultTemperature) return QCoreApplication::translate("monitor::CalibrateDialog", "故障");
    s += x;
  }
  return QString::fromStdString(module::tenthsText(static_cast<int>(std::nearbyint(s / static_cast<double>(v.size())))));
}

}  // namespace

CalibrateDialog::CalibrateDialog(QWidget* parent, int station, Start start, std::function<QString()> chooseRecord)
    : QDialog(parent), start_(std::move(start)), chooseRecord_(std::move(chooseRecord)), station_(station) {
  setObjectName("calibrateDialog");
  auto* v = new QVBoxLayout(this);
  note_ = new QLabel(this);
  note_->setWordWrap(true);
  v->addWidget(note_);
  auto* form = new QFormLayout;
  // Keeps each label with its untranslated text for retranslate(). With `beside`, the layout goes
  // into the form while the label's buddy is still the field itself, as for the record path with
  // its browse button.
  auto row = [&](const char* label, QWidget* field, QLayout* beside = nullptr) {
    auto* l = new QLabel(this);
    l->setBuddy(field);  // names the field for assistive technology too
    labels_.emplace_back(l, label);
    if (beside) form->addRow(l, beside);
    else form->addRow(l, field);
  };
  channels_ = new QLineEdit(QStringLiteral("1-16"), this);
  channels_->setObjectName("calibrateChannels");
  row(QT_TR_NOOP("通道"), channels_);
  reference_ = new QDoubleSpinBox(this);
  reference_->setObjectName("calibrateReference");
  reference_->setDecimals(1);
  // In tenths this is -32768 to 32767, the range of a signed 16-bit number.
  reference_->setRange(-3276.8, 3276.7);
  reference_->setSuffix(QStringLiteral(" °C"));
  row(QT_TR_NOOP("参考温度"), reference_);
  samples_ = new QSpinBox(this);
  samples_->setObjectName("calibrateSamples");
  samples_->setRange(2, 100);
  samples_->setValue(10);
  row(QT_TR_NOOP("读数次数"), samples_);
  tolerance_ = new QDoubleSpinBox(this);
  tolerance_->setObjectName("calibrateTolerance");
  tolerance_->setDecimals(1);
  tolerance_->setRange(0, 100);
  tolerance_->setValue(0.2);
  tolerance_->setSuffix(QStringLiteral(" °C"));
  row(QT_TR_NOOP("允许偏差"), tolerance_);
  auto* rec = new QHBoxLayout;
  record_ = new QLineEdit(this);
  record_->setObjectName("calibrateRecord");
  rec->addWidget(record_, 1);
  browse_ = new QPushButton(this);
  browse_->setObjectName("calibrateBrowse");
  connect(browse_, &QPushButton::clicked, this, [this] {
    // A cancelled choice comes back empty and leaves the path already in the field as it was.
    const QString p = chooseRecord_ ? chooseRecord_() : QString();
    if (!p.isEmpty()) record_->setText(p);
  });
  rec->addWidget(browse_);
  row(QT_TR_NOOP("记录文件"), record_, rec);
  v->addLayout(form);
  startButton_ = new QPushButton(this);
  startButton_->setObjectName("calibrateStart");
  connect(startButton_, &QPushButton::clicked, this, &CalibrateDialog::onStart);
  v->addWidget(startButton_);
  results_ = new QTableWidget(0, 5, this);
  results_->setObjectName("calibrateResults");
  results_->horizontalHeader()->setStretchLastSection(true);
  results_->verticalHeader()->hide();
  results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->addWidget(results_, 1);
  status_ = new QLabel(this);
  status_->setObjectName("calibrateStatus");
  status_->setWordWrap(true);
  v->addWidget(status_);
  // Needs all the widgets and the filled labels_ from above, since it gives them their first words
  // as well as later ones.
  retranslate();
  resize(620, 520);
}

void CalibrateDialog::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  retranslate();
  // The last run's table again; the words said since (a run going on, a
  // bad channel list) stay on top of it.
  auto words = said_;
  // showRun() empties said_, which is why the words were copied before. A complaint about the
  // channel list made after a finished run would otherwise vanish here.
  if (shown_) showRun();
  if (words) say(std::move(words));
}

void CalibrateDialog::retranslate() {
  setWindowTitle(tr("校准 — 站号 %1").arg(station_));
  note_->setText(tr("把传感器放入已知温度的参考源（冰水、干体炉），稳定后开始。只写偏移，K 和 B 不会改动。"));
  for (const auto& [label, text] : labels_) label->setText(tr(text));
  record_->setPlaceholderText(tr("不保存记录"));
  browse_->setText(tr("浏览..."));
  startButton_->setText(tr("开始校准"));
  // The second argument of the first head tells it apart from the form's label with the same
  // source text, so the two can be translated differently.
  results_->setHorizontalHeaderLabels(
      {tr("通道", "the column of the results"), tr("结果"), tr("校准前平均"), tr("偏移 前→后"), tr("校准后平均")});
  results_->resizeColumnsToContents();  // the heads' words, whichever language
}

// Keeps the function and not its text, so that changeEvent() can call it again in the new
// language.
void CalibrateDialog::say(std::function<QString()> words) {
  said_ = std::move(words);
  status_->setText(said_ ? said_() : QString());
}

void CalibrateDialog::onStart() {
  std::string error;
  const auto chs = commission::parseChannelList(channels_->text().toStdString(), error);
  if (!chs) {
    // The message is captured by value because the function outlives this call in said_.
    say([error] { return tr("通道：%1").arg(QString::fromStdString(error)); });
    return;
  }
  commission::CalibrationOptions o;
  o.channels = *chs;
  // The box holds a double, and decimals such as 0.2 have no exact one. Rounding the product
  // instead of cutting it makes sure that 0.2 gives 2 tenths.
  o.referenceTenths = static_cast<int>(std::nearbyint(reference_->value() * 10));
  o.samples = samples_->value();
  o.toleranceTenths = static_cast<int>(std::nearbyint(tolerance_->value() * 10));
  // All of this is set before start_ is called: showResult() undoes it, and would be overwritten
  // if the callback delivered its result at once.
  running_ = true;
  startButton_->setEnabled(false);
  results_->setRowCount(0);
  shown_.reset();  // a language switch meanwhile must not bring the last run back
  say([] { return tr("正在校准..."); });
  start_(o, record_->text().toStdString());
}

// Has to be called for a failed run too, as nothing else enables the start button again.
void CalibrateDialog::showResult(const commission::CalibrationRun& run, const std::string& recordError) {
  running_ = false;
  startButton_->setEnabled(true);
  shown_.emplace(run, recordError);
  showRun();
}

// Draws from shown_ alone, which must hold a run, so it serves a new result and a language switch
// alike.
void CalibrateDialog::showRun() {
  const auto& [run, recordError] = *shown_;
  results_->setRowCount(static_cast<int>(run.channels.size()));
  int ok = 0;
  for (size_t i = 0; i < run.channels.size(); ++i) {
    const commission::ChannelCalibration& c = run.channels[i];
    ok += c.ok();
    const int row = static_cast<int>(i);
    // An offset that was not written has no value after the arrow, only the word for it.
    const QString offset = QString::fromStdString(module::tenthsText(c.offsetBefore)) + QStringLiteral(" → ") +
                           (c.offsetAfter ? QString::fromStdString(module::tenthsText(*c.offsetAfter)) : tr("未写"));
    const QStringList cells = {QStringLiteral("CH%1").arg(c.channel + 1), resultText(c.result), meanText(c.before),
                               offset, meanText(c.after)};
    for (int col = 0; col < cells.size(); ++col) {
      auto* item = new QTableWidgetItem(cells[col]);
      item->setToolTip(QString::fromStdString(c.messageIn(
          shownLanguage() == Language::Chinese ? texts::Language::Chinese : texts::Language::English)));
      if (col == 1) item->setForeground(c.ok() ? QColor(0x0a, 0x6b, 0x0a) : QColor(0xb0, 0, 0));
      // The table takes ownership of the item and deletes the one it replaces when the run is
      // drawn again.
      results_->setItem(row, col, item);
    }
  }
  results_->resizeColumnsToContents();
  QString s = run.error ? tr("通信错误：%1").arg(describeShown(*run.error))
                        : tr("%1 个通道中 %2 个合格").arg(run.channels.size()).arg(ok);
  if (!recordError.empty()) s += tr("；记录未保存：%1").arg(QString::fromStdString(recordError));
  // Refused before anything was written: a record that cannot be kept.
  if (!run.error && run.channels.empty() && !recordError.empty())
    s = tr("记录文件无法写入，未校准：%1").arg(QString::fromStdString(recordError));
  // From here the status line belongs to the run in shown_, and a language switch words it again
  // through showRun().
  said_ = nullptr;
  status_->setText(s);
}

}  // namespace monitor
