/*
 * Lets the user start a timed diagnosis of the connected line and shows its outcome. Pressing the
 * button marks a run as begun and emits runAsked(); the page does no measuring itself and waits
 * for showDiagnosis() to deliver the result. The connected and running flags decide whether the
 * button works, while the stored result and the running flag decide which text retranslate()
 * shows.
 */
#include "monitor/DiagnosePage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "diagnose/DoctorReport.h"
#include "monitor/Language.h"

namespace monitor {

DiagnosePage::DiagnosePage(QWidget* parent) : QWidget(parent) {
  setObjectName("diagnose");
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  secondsLabel_ = new QLabel(this);
  seconds_ = new QSpinBox(this);
  seconds_->setObjectName("diagnoseSeconds");
  seconds_->setRange(2, 120);
  seconds_->setValue(20);
  secondsLabel_->setBuddy(seconds_);
  run_ = new QPushButton(this);
  run_->setObjectName("diagnoseRun");
  row->addWidget(secondsLabel_);
  row->addWidget(seconds_);
  row->addWidget(run_);
  row->addStretch(1);
  v->addLayout(row);
  verdict_ = new QLabel(this);
  verdict_->setObjectName("diagnoseVerdict");
  verdict_->setWordWrap(true);
  verdict_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(verdict_);
  details_ = new QPlainTextEdit(this);
  details_->setObjectName("diagnoseDetails");
  details_->setReadOnly(true);
  v->addWidget(details_, 1);
  connect(run_, &QPushButton::clicked, this, [this] {
    // All state is settled before the signal goes out. If a receiver answered at once through
    // showDiagnosis(), clearing the old result afterwards would wipe the new one.
    running_ = true;
    last_.reset();
    details_->clear();
    updateButton();
    retranslate();
    emit runAsked(seconds_->value());
  });
  updateButton();
  retranslate();
}

void DiagnosePage::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::LanguageChange) retranslate();
}

// The findings are data: said again in the language now shown.
void DiagnosePage::retranslate() {
  secondsLabel_->setText(tr("时长(秒):"));
  seconds_->setAccessibleName(tr("诊断时长(秒)"));
  run_->setText(tr("开始诊断"));
  run_->setToolTip(tr("轮询所连接的各站一段时间，找出线路慢或出错的原因；其间暂停轮询"));
  verdict_->setAccessibleName(tr("诊断结论"));
  details_->setAccessibleName(tr("诊断详情"));
  // A stored result takes precedence over the running flag, which is why starting a run has to
  // reset last_: otherwise the old verdict would stay in view.
  if (last_) {
    const texts::Language l = shownLanguage() == Language::English ? texts::Language::English : texts::Language::Chinese;
    verdict_->setText(tr("结论：%1").arg(QString::fromStdString(last_->verdict.in(l))));
    details_->setPlainText(QString::fromStdString(diagnose::doctorText(*last_, l)));
  } else if (running_) {
    verdict_->setText(tr("正在诊断，约 %1 秒…").arg(seconds_->value()));
  } else {
    verdict_->setText(tr("尚未诊断"));
  }
}

// Losing the connection doesn't end a run: running_ is cleared only by showDiagnosis(), so each
// runAsked() needs an answer, or the button stays disabled.
void DiagnosePage::setConnected(bool connected) {
  connected_ = connected;
  updateButton();
}

void DiagnosePage::showDiagnosis(const diagnose::Diagnosis& d) {
  running_ = false;
  // Kept as a copy, since the verdict and the details are made from it again in another language.
  last_ = d;
  retranslate();
  updateButton();
}

void DiagnosePage::updateButton() { run_->setEnabled(connected_ && !running_); }

}  // namespace monitor
