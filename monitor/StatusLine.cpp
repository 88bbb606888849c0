#include "monitor/StatusLine.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "monitor/ElidedLabel.h"

namespace monitor {

namespace {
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
  clearButton_ = new QPushButton(QStringLiteral("清零"), this);
  clearButton_->setObjectName("clearCounters");
  clearButton_->setToolTip(QStringLiteral("计数、断线次数和各通道的最低/最高值重新开始"));
  connect(clearButton_, &QPushButton::clicked, this, &StatusLine::clearClicked);
  bottom->addWidget(clearButton_);
  logLabel_ = new ElidedLabel(this, Qt::ElideMiddle);
  logLabel_->setObjectName("logLabel");
  bottom->addWidget(logLabel_, 1);
  logButton_ = new QPushButton(QStringLiteral("开始记录"), this);
  logButton_->setObjectName("logButton");
  connect(logButton_, &QPushButton::clicked, this, &StatusLine::onLogButton);
  bottom->addWidget(logButton_);
  v->addLayout(bottom);
}

void StatusLine::showFigures(const LinkFigures& f, std::optional<int64_t> connectedForMs, double rateHz) {
  QString up = QStringLiteral("未连接");
  if (connectedForMs) {
    const int64_t sec = std::max<int64_t>(0, *connectedForMs) / 1000;
    up = QStringLiteral("已连接 %1:%2:%3")
             .arg(sec / 3600, 2, 10, QChar('0'))
             .arg(sec / 60 % 60, 2, 10, QChar('0'))
             .arg(sec % 60, 2, 10, QChar('0'));
  }
  const QString text =
      (QStringLiteral("%1  断线 %2 次   请求 %3  应答 %4  超时 %5  CRC错误 %6  异常 %7   往返 最近 %8 ms 平均 %9 ms p95 %10 ms   刷新 %11 次/秒")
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
           .arg(QString::number(rateHz, 'f', 1)));
  stats_->setFullText(text);
}

void StatusLine::onLogButton() {
  if (logButton_->text() == QStringLiteral("停止记录")) {
    emit logStopAsked();
    return;
  }
  const QString path = s_.choosePath(FileUse::Append, QStringLiteral("记录到文件 (已有的文件将被续写)"),
                                     QStringLiteral("CSV 文件 (*.csv)"),
                                     s_.settings.get(s_.appName, kSettingsSection, "LogPath", QString()));
  if (path.isEmpty()) return;
  s_.settings.save(s_.appName, kSettingsSection, "LogPath", path);
  emit logStartAsked(path);
}

void StatusLine::showLog(bool on, const QString& path, const QString& error) {
  logButton_->setText(on ? QStringLiteral("停止记录") : QStringLiteral("开始记录"));
  if (on) logLabel_->setFullText(QStringLiteral("记录到 %1").arg(path));
  else if (!error.isEmpty()) {
    logLabel_->setFullText(QStringLiteral("记录停止: %1").arg(error));
    s_.boxes.show(QStringLiteral("无法记录到文件:\n%1").arg(error), kMonitorTitle, platform::MessageIcon::Warning);
  } else logLabel_->setFullText(QString());
}

void StatusLine::say(const QString& text) { logLabel_->setFullText(text); }

}  // namespace monitor
