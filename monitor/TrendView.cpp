#include "monitor/TrendView.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/Fonts.h"

namespace monitor {

QColor channelColor(int ch) {
  static const QColor kColors[module::kChannels] = {
      {0x1f, 0x77, 0xb4}, {0xff, 0x7f, 0x0e}, {0x2c, 0xa0, 0x2c}, {0xd6, 0x27, 0x28},
      {0x94, 0x67, 0xbd}, {0x8c, 0x56, 0x4b}, {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f},
      {0xbc, 0xbd, 0x22}, {0x17, 0xbe, 0xcf}, {0x00, 0x3f, 0x7f}, {0x9f, 0x4f, 0x00},
      {0x00, 0x7f, 0x3f}, {0x7f, 0x00, 0x3f}, {0x4f, 0x2f, 0x8f}, {0x2f, 0x2f, 0x2f}};
  return kColors[ch % module::kChannels];
}

TrendView::TrendView(QWidget* parent) : QWidget(parent), chart_(new QChart), x_(new QDateTimeAxis), y_(new QValueAxis) {
  visible_.fill(true);
  chart_->legend()->setVisible(false);  // the channel check boxes beside the chart say which line is which
  chart_->setMargins(QMargins(4, 4, 4, 4));
  x_->setFormat("HH:mm:ss");
  x_->setTickCount(6);
  x_->setLabelsFont(ui::UiFont(8));
  y_->setLabelsFont(ui::UiFont(8));
  y_->setTitleText(QStringLiteral("温度 (°C)"));
  y_->setTitleFont(ui::UiFont(9));
  y_->setLabelFormat("%.1f");
  chart_->addAxis(x_, Qt::AlignBottom);
  chart_->addAxis(y_, Qt::AlignLeft);
  view_ = new QChartView(chart_, this);
  view_->setObjectName("trendChart");
  view_->setRenderHint(QPainter::Antialiasing, false);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(view_);
}

QLineSeries* TrendView::segment(int ch, size_t i) {
  auto& segs = segments_[static_cast<size_t>(ch)];
  while (segs.size() <= i) {
    auto* s = new QLineSeries;
    QPen pen(channelColor(ch));
    pen.setWidthF(1.5);
    s->setPen(pen);
    chart_->addSeries(s);
    s->attachAxis(x_);
    s->attachAxis(y_);
    segs.push_back(s);
  }
  return segs[i];
}

void TrendView::setChannelVisible(int ch, bool on) {
  visible_[static_cast<size_t>(ch)] = on;
  for (QLineSeries* s : segments_[static_cast<size_t>(ch)]) s->setVisible(on && s->count() > 0);
}

size_t TrendView::drawnPoints(int ch) const {
  size_t n = 0;
  const auto& segs = segments_[static_cast<size_t>(ch)];
  for (size_t i = 0; i < used_[static_cast<size_t>(ch)]; ++i) n += static_cast<size_t>(segs[i]->count());
  return n;
}

size_t TrendView::drawnSegments(int ch) const { return used_[static_cast<size_t>(ch)]; }

void TrendView::refresh(const TrendHistory& h, int64_t epochMsAtZero) {
  if (paused_) return;
  const int64_t last = h.lastMs();
  const int64_t from = windowMs_ > 0 ? last - windowMs_ : INT64_MIN;
  double lo = INFINITY, hi = -INFINITY;
  int64_t firstShown = last;
  QList<QPointF> run;
  for (int ch = 0; ch < module::kChannels; ++ch) {
    const size_t c = static_cast<size_t>(ch);
    h.channel(ch).query(from, kMaxPoints, scratch_);
    size_t used = 0;
    auto flush = [&] {
      if (run.isEmpty()) return;
      // Past the last segment, runs are appended to it.
      if (used < kMaxSegments) {
        segment(ch, used)->replace(run);
        ++used;
      } else {
        QLineSeries* s = segment(ch, kMaxSegments - 1);
        s->append(run);
      }
      run.clear();
    };
    for (const TrendPoint& p : scratch_) {
      if (p.gap()) {
        flush();
        continue;
      }
      run.append(QPointF(static_cast<double>(epochMsAtZero + p.ms), p.value));
      if (visible_[c]) {
        lo = std::min(lo, static_cast<double>(p.value));
        hi = std::max(hi, static_cast<double>(p.value));
      }
    }
    flush();
    if (!scratch_.empty()) firstShown = std::min(firstShown, scratch_.front().ms);
    auto& segs = segments_[c];
    for (size_t i = 0; i < segs.size(); ++i) {
      if (i >= used && segs[i]->count() > 0) segs[i]->clear();
      segs[i]->setVisible(visible_[c] && i < used);
    }
    used_[c] = used;
  }
  const int64_t start = windowMs_ > 0 ? last - windowMs_ : firstShown;
  const int64_t end = std::max(last, start + 1000);
  x_->setRange(QDateTime::fromMSecsSinceEpoch(epochMsAtZero + start), QDateTime::fromMSecsSinceEpoch(epochMsAtZero + end));
  if (std::isfinite(lo)) {
    // Follows the data with a margin, at least a degree tall.
    const double span = std::max(hi - lo, 1.0);
    const double mid = (hi + lo) / 2;
    y_->setRange(mid - span * 0.6, mid + span * 0.6);
  }
}

}  // namespace monitor
