#include "monitor/CalibrateDialog.h"

#include <QDoubleSpinBox>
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

namespace monitor {

namespace {

QString resultText(const std::string& r) {
  if (r == "ok") return QStringLiteral("合格");
  if (r == "fault") return QStringLiteral("传感器故障");
  if (r == "spread") return QStringLiteral("读数波动超差");
  if (r == "offset out of range") return QStringLiteral("偏移超出范围");
  if (r == "not verified") return QStringLiteral("验证未通过");
  if (r == "disabled") return QStringLiteral("通道未启用");
  return QStringLiteral("通信错误");
}

QString meanText(const std::vector<int>& v) {
  if (v.empty()) return QStringLiteral("—");
  double s = 0;
  for (int x : v) {
    if (x == module::kFaultTemperature) return QStringLiteral("故障");
    s += x;
  }
  return QString::fromStdString(module::tenthsText(static_cast<int>(std::nearbyint(s / static_cast<double>(v.size())))));
}

}  // namespace

CalibrateDialog::CalibrateDialog(QWidget* parent, int station, Start start, std::function<QString()> chooseRecord)
    : QDialog(parent), start_(std::move(start)), chooseRecord_(std::move(chooseRecord)) {
  setObjectName("calibrateDialog");
  setWindowTitle(QStringLiteral("校准 — 站号 %1").arg(station));
  auto* v = new QVBoxLayout(this);
  auto* note = new QLabel(QStringLiteral("把传感器放入已知温度的参考源（冰水、干体炉），稳定后开始。只写偏移，K 和 B 不会改动。"), this);
  note->setWordWrap(true);
  v->addWidget(note);
  auto* form = new QFormLayout;
  channels_ = new QLineEdit(QStringLiteral("1-16"), this);
  channels_->setObjectName("calibrateChannels");
  form->addRow(QStringLiteral("通道"), channels_);
  reference_ = new QDoubleSpinBox(this);
  reference_->setObjectName("calibrateReference");
  reference_->setDecimals(1);
  reference_->setRange(-3276.8, 3276.7);
  reference_->setSuffix(QStringLiteral(" °C"));
  form->addRow(QStringLiteral("参考温度"), reference_);
  samples_ = new QSpinBox(this);
  samples_->setObjectName("calibrateSamples");
  samples_->setRange(2, 100);
  samples_->setValue(10);
  form->addRow(QStringLiteral("读数次数"), samples_);
  tolerance_ = new QDoubleSpinBox(this);
  tolerance_->setObjectName("calibrateTolerance");
  tolerance_->setDecimals(1);
  tolerance_->setRange(0, 100);
  tolerance_->setValue(0.2);
  tolerance_->setSuffix(QStringLiteral(" °C"));
  form->addRow(QStringLiteral("允许偏差"), tolerance_);
  auto* rec = new QHBoxLayout;
  record_ = new QLineEdit(this);
  record_->setObjectName("calibrateRecord");
  record_->setPlaceholderText(QStringLiteral("不保存记录"));
  rec->addWidget(record_, 1);
  auto* browse = new QPushButton(QStringLiteral("浏览..."), this);
  browse->setObjectName("calibrateBrowse");
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString p = chooseRecord_ ? chooseRecord_() : QString();
    if (!p.isEmpty()) record_->setText(p);
  });
  rec->addWidget(browse);
  form->addRow(QStringLiteral("记录文件"), rec);
  v->addLayout(form);
  startButton_ = new QPushButton(QStringLiteral("开始校准"), this);
  startButton_->setObjectName("calibrateStart");
  connect(startButton_, &QPushButton::clicked, this, &CalibrateDialog::onStart);
  v->addWidget(startButton_);
  results_ = new QTableWidget(0, 5, this);
  results_->setObjectName("calibrateResults");
  results_->setHorizontalHeaderLabels({QStringLiteral("通道"), QStringLiteral("结果"), QStringLiteral("校准前平均"),
                                       QStringLiteral("偏移 前→后"), QStringLiteral("校准后平均")});
  results_->horizontalHeader()->setStretchLastSection(true);
  results_->verticalHeader()->hide();
  results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->addWidget(results_, 1);
  status_ = new QLabel(this);
  status_->setObjectName("calibrateStatus");
  status_->setWordWrap(true);
  v->addWidget(status_);
  resize(620, 520);
}

void CalibrateDialog::onStart() {
  std::string error;
  const auto chs = commission::parseChannelList(channels_->text().toStdString(), error);
  if (!chs) {
    status_->setText(QStringLiteral("通道：") + QString::fromStdString(error));
    return;
  }
  commission::CalibrationOptions o;
  o.channels = *chs;
  o.referenceTenths = static_cast<int>(std::nearbyint(reference_->value() * 10));
  o.samples = samples_->value();
  o.toleranceTenths = static_cast<int>(std::nearbyint(tolerance_->value() * 10));
  running_ = true;
  startButton_->setEnabled(false);
  results_->setRowCount(0);
  status_->setText(QStringLiteral("正在校准..."));
  start_(o, record_->text().toStdString());
}

void CalibrateDialog::showResult(const commission::CalibrationRun& run, const std::string& recordError) {
  running_ = false;
  startButton_->setEnabled(true);
  results_->setRowCount(static_cast<int>(run.channels.size()));
  int ok = 0;
  for (size_t i = 0; i < run.channels.size(); ++i) {
    const commission::ChannelCalibration& c = run.channels[i];
    ok += c.ok();
    const int row = static_cast<int>(i);
    const QString offset = QString::fromStdString(module::tenthsText(c.offsetBefore)) + QStringLiteral(" → ") +
                           (c.offsetAfter ? QString::fromStdString(module::tenthsText(*c.offsetAfter)) : QStringLiteral("未写"));
    const QStringList cells = {QStringLiteral("CH%1").arg(c.channel + 1), resultText(c.result), meanText(c.before),
                               offset, meanText(c.after)};
    for (int col = 0; col < cells.size(); ++col) {
      auto* item = new QTableWidgetItem(cells[col]);
      item->setToolTip(QString::fromStdString(c.message));
      if (col == 1) item->setForeground(c.ok() ? QColor(0x0a, 0x6b, 0x0a) : QColor(0xb0, 0, 0));
      results_->setItem(row, col, item);
    }
  }
  results_->resizeColumnsToContents();
  QString s = run.error ? QStringLiteral("通信错误：") + QString::fromStdString(modbus::describe(*run.error))
                        : QStringLiteral("%1 个通道中 %2 个合格").arg(run.channels.size()).arg(ok);
  if (!recordError.empty()) s += QStringLiteral("；记录未保存：") + QString::fromStdString(recordError);
  // Refused before anything was written: a record that cannot be kept.
  if (!run.error && run.channels.empty() && !recordError.empty())
    s = QStringLiteral("记录文件无法写入，未校准：") + QString::fromStdString(recordError);
  status_->setText(s);
}

}  // namespace monitor
