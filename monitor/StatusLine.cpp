/*
 * Shows the link's figures and the log's state in two rows, keeping the last figures and the
 * logging flag so a language change can build the texts again. Figures go from showFigures through
 * the stored copy to showStats, which alone formats them. The log button only asks, by signal; its
 * caption and the log label change when showLog tells what became of it.
 */
#include "monitor/StatusLine.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "monitor/ElidedLabel.h"

namespace monitor {

namespace {
// Microseconds as milliseconds with one decimal: 12345 gives "12.3".
QString ms(double us) { return QString::number(us / 1000.0, 'f', 1); }
}  // namespace

StatusLine::StatusLine(const MonitorServices& services, QWidget* parent) : QWidget(parent), s_(services) {
  // Laid out as if its rows were the window's own: no margins of its own.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  stats_ = new ElidedLabel(this);
  stats_->setObjectName("stats");
  v->addWidget(stats_);
  auto* bottom = new QHBoxLayout;
  clearButton_ = new QPushButton(this);
  clearButton_->setObjectName("clearCounters");
  connect(clearButton_, &QPushButton::clicked, this, &StatusLine::clearClicked);
  bottom->addWidget(clearButton_);
  logLabel_ = new ElidedLabel(this, Qt::ElideMiddle);
  logLabel_->setObjectName("logLabel");
  bottom->addWidget(logLabel_, 1);
  logButton_ = new QPushButton(this);
  logButton_->setObjectName("logButton");
  connect(logButton_, &QPushButton::clicked, this, &StatusLine::onLogButton);
  bottom->addWidget(logButton_);
  v->addLayout(bottom);
  // Last, because it sets texts on both buttons, which must exist by then.
  retranslate();
}

void StatusLine::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  retranslate();
  showStats();
}

void StatusLine::retranslate() {
  clearButton_->setText(tr("清零"));
  clearButton_->setToolTip(tr("计数、断线次数和各通道的最低/最高值重新开始"));
  // The caption follows logging_, so showLog sets the flag before it calls this.
  logButton_->setText(logging_ ? tr("停止记录") : tr("开始记录"));
}

void StatusLine::showFigures(const LinkFigures& f, std::optional<int64_t> connectedForMs, double rateHz) {
  figures_ = f;
  connectedForMs_ = connectedForMs;
  rateHz_ = rateHz;
  showStats();
}

void StatusLine::showStats() {
  const LinkFigures& f = figures_;
  QString up = tr("未连接");
  if (connectedForMs_) {
    // A negative time counts as 0. 3,725,000 ms is 3725 s and shows as 01:02:05; hours are not
    // wrapped at 24.
    const int64_t sec = std::max<int64_t>(0, *connectedForMs_) / 1000;
    up = tr("已连接 %1:%2:%3")
             .arg(sec / 3600, 2, 10, QChar('0'))
             .arg(sec / 60 % 60, 2, 10, QChar('0'))
             .arg(sec % 60, 2, 10, QChar('0'));
  }
  // Each arg() fills the lowest-numbered marker still left, so the calls must stay in the order of
  // the numbers, in translations too.
  const QString text =
      (tr("%1  断线 %2 次   请求 %3  应答 %4  超时 %5  CRC错误 %6  异常 %7   往返 最近 %8 ms 平均 %9 ms p95 %10 ms   刷新 %11 次/秒")
           .arg(up)
           .arg(f.disconnects)
           .arg(f.requests)
           .arg(f.replies)
           .arg(f.timeouts)
           .arg(f.crcErrors)
           .arg(f.exceptions)
           .arg(ms(static_cast<double>(f.lastRoundTripUs)))
           .arg(ms(f.meanRoundTripUs))
           .arg(ms(static_cast<double>(f.p95RoundTripUs)))
           .arg(QString::number(rateHz_, 'f', 1)));
  stats_->setFullText(text);
}

void StatusLine::onLogButton() {
  if (logging_) {
    emit logStopAsked();
    return;
  }
  const QString path = s_.choosePath(FileUse::Append, tr("记录到文件 (已有的文件将被续写)"), tr("CSV 文件 (*.csv)"),
                                     s_.settings.get(s_.appName, kSettingsSection, "LogPath", QString()));
  // An empty path ends it here: the remembered path stays and no signal goes out.
  if (path.isEmpty()) return;
  // Saved before the log is opened, so a path that then fails is still offered next time.
  s_.settings.save(s_.appName, kSettingsSection, "LogPath", path);
  emit logStartAsked(path);
}

void StatusLine::showLog(bool on, const QString& path, const std::optional<modbus::Error>& error) {
  logging_ = on;
  retranslate();
  // The words are captured by value, since they may be made after showLog has returned.
  if (on) logLabel_->say([path] { return tr("记录到 %1").arg(path); });
  else if (error) {
    logLabel_->say([e = *error] { return tr("记录停止: %1").arg(describeShown(e)); });
    // The box comes after the button and the label have already changed to the stopped state.
    s_.boxes.show(tr("无法记录到文件:\n%1").arg(describeShown(*error)), monitorTitle(), platform::MessageIcon::Warning);
  } else logLabel_->setFullText(QString());
}

void StatusLine::say(Words words) { logLabel_->say(std::move(words)); }

}  // namespace monitor
