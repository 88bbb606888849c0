#include "monitor/DiagnosePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "diagnose/DoctorReport.h"

namespace monitor {

DiagnosePage::DiagnosePage(QWidget* parent) : QWidget(parent) {
  setObjectName("diagnose");
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* secondsLabel = new QLabel(tr("时长(秒):"), this);
  seconds_ = new QSpinBox(this);
  seconds_->setObjectName("diagnoseSeconds");
  seconds_->setRange(2, 120);
  seconds_->setValue(20);
  seconds_->setAccessibleName(tr("诊断时长(秒)"));
  secondsLabel->setBuddy(seconds_);
  run_ = new QPushButton(tr("开始诊断"), this);
  run_->setObjectName("diagnoseRun");
  run_->setToolTip(tr("轮询所连接的各站一段时间，找出线路慢或出错的原因；其间暂停轮询"));
  row->addWidget(secondsLabel);
  row->addWidget(seconds_);
  row->addWidget(run_);
  row->addStretch(1);
  v->addLayout(row);
  verdict_ = new QLabel(tr("尚未诊断"), this);
  verdict_->setObjectName("diagnoseVerdict");
  verdict_->setWordWrap(true);
  verdict_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  verdict_->setAccessibleName(tr("诊断结论"));
  v->addWidget(verdict_);
  details_ = new QPlainTextEdit(this);
  details_->setObjectName("diagnoseDetails");
  details_->setReadOnly(true);
  details_->setAccessibleName(tr("诊断详情"));
  v->addWidget(details_, 1);
  connect(run_, &QPushButton::clicked, this, [this] {
    running_ = true;
    verdict_->setText(tr("正在诊断，约 %1 秒…").arg(seconds_->value()));
    details_->clear();
    updateButton();
    emit runAsked(seconds_->value());
  });
  updateButton();
}

void DiagnosePage::setConnected(bool connected) {
  connected_ = connected;
  updateButton();
}

void DiagnosePage::showDiagnosis(const diagnose::Diagnosis& d) {
  running_ = false;
  verdict_->setText(tr("结论：%1").arg(QString::fromStdString(d.verdict)));
  details_->setPlainText(QString::fromStdString(diagnose::doctorText(d)));
  updateButton();
}

void DiagnosePage::updateButton() { run_->setEnabled(connected_ && !running_); }

}  // namespace monitor
