#include "monitor/TrendView.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "monitor/TimeAxis.h"
#include "ui/Fonts.h"

namespace monitor {

// A level's buckets are what one query may draw of it (two points each above
// the finest): more points drawn than a level holds would fall back to a
// coarser level.
static_assert(TrendView::kMaxPoints <= ChannelHistory::kPerLevel, "the trend's rings hold a chart's width");

QColor channelColor(int ch) {
  static const QColor kColors[module::kChannels] = {
      {0x1f, 0x77, 0xb4}, {0xff, 0x7f, 0x0e}, {0x2c, 0xa0, 0x2c}, {0xd6, 0x27, 0x28},
      {0x94, 0x67, 0xbd}, {0x8c, 0x56, 0x4b}, {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f},
      {0xbc, 0xbd, 0x22}, {0x17, 0xbe, 0xcf}, {0x00, 0x3f, 0x7f}, {0x9f, 0x4f, 0x00},
      {0x00, 0x7f, 0x3f}, {0x7f, 0x00, 0x3f}, {0x4f, 0x2f, 0x8f}, {0x2f, 0x2f, 0x2f}};
  return kColors[ch % module::kChannels];
}

TrendView::TrendView(QWidget* parent) : QWidget(parent), chart_(new QChart), x_(new QCategoryAxis), y_(new QValueAxis) {
  visible_.fill(true);
  chart_->legend()->setVisible(false);  // the channel check boxes beside the chart say which line is which
  chart_->setMargins(QMargins(4, 4, 4, 4));
  x_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  x_->setLabelsFont(ui::UiFont(8));
  x_->setTitleFont(ui::UiFont(9));
  y_->setLabelsFont(ui::UiFont(8));
  y_->setTitleFont(ui::UiFont(9));
  y_->setLabelFormat("%.1f");
  chart_->addAxis(x_, Qt::AlignBottom);
  chart_->addAxis(y_, Qt::AlignLeft);
  view_ = new QChartView(chart_, this);
  view_->setObjectName("trendChart");
  view_->setAccessibleName(tr("趋势图"));  // the chart's texts are drawn, not widgets
  view_->setRenderHint(QPainter::Antialiasing, false);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(view_);
  setWindowMs(windowMs_);
  showEmpty(true);
  updateYTitle();
}

void TrendView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  view_->setAccessibleName(tr("趋势图"));
  const QString note = empty_ ? tr("暂无数据") : QString();
  chart_->setTitle(note);
  view_->setAccessibleDescription(note);
  if (xSpanMs_ > 0) x_->setTitleText(tr(timeAxisFor(xSpanMs_).title.c_str()));
  updateYTitle();
}

void TrendView::showEmpty(bool empty) {
  // Before the first value: room for what a module reads, and words rather
  // than an axis of 0.0 to 1.0 that looks like data.
  if (empty == empty_) return;
  empty_ = empty;
  const QString note = empty ? tr("暂无数据") : QString();
  chart_->setTitle(note);
  view_->setAccessibleDescription(note);  // a screen reader cannot read the drawn title
  if (!empty) return;
  y_->setLabelFormat("%.0f");
  y_->setRange(0, 100);
  y_->setTickCount(6);
  yLo_ = yHi_ = 0;  // the first values set the range
}

void TrendView::setWindowMs(int64_t ms) {
  windowMs_ = ms;
  xSpanMs_ = 0;  // the next refresh sets the axis
}

void TrendView::setXSpan(double spanMs) {
  if (spanMs == xSpanMs_) return;
  const TimeAxis a = timeAxisFor(spanMs);
  xSpanMs_ = spanMs;
  unitMs_ = a.unitMs;
  x_->setTitleText(tr(a.title.c_str()));
  for (const QString& l : x_->categoriesLabels()) x_->remove(l);
  x_->setStartValue(a.min);
  for (const TimeTick& t : a.ticks) x_->append(QString::fromStdString(t.label), t.at);
  x_->setRange(a.min, 0);
}

std::pair<double, double> TrendView::xRange() const { return {x_->min(), x_->max()}; }
std::pair<double, double> TrendView::yRange() const { return {y_->min(), y_->max()}; }

QLineSeries* TrendView::segment(int ch, size_t i) {
  auto& segs = segments_[static_cast<size_t>(ch)];
  while (segs.size() <= i) {
    auto* s = new QLineSeries;
    // A one-pixel cosmetic pen is drawn without the path stroker, several
    // times faster than a wider one.
    QPen pen(channelColor(ch));
    pen.setWidth(1);
    pen.setCosmetic(true);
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
  updateYTitle();
}

void TrendView::setUnits(const std::array<std::string_view, module::kChannels>& units) {
  units_ = units;
  updateYTitle();
}

void TrendView::updateYTitle() {
  // "温度 (°C)" while every line shown is a temperature; otherwise the
  // units of the lines shown, "数值 (°C / mV)".
  std::vector<std::string_view> seen;
  for (size_t ch = 0; ch < units_.size(); ++ch)
    if (visible_[ch] && !units_[ch].empty() && std::find(seen.begin(), seen.end(), units_[ch]) == seen.end())
      seen.push_back(units_[ch]);
  QString title;
  if (seen.empty() || (seen.size() == 1 && seen.front() == "°C")) {
    title = tr("温度 (°C)");
  } else {
    QStringList names;
    for (std::string_view u : seen) names << QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
    title = tr("数值 (%1)").arg(names.join(QStringLiteral(" / ")));
  }
  if (y_->titleText() != title) y_->setTitleText(title);
}

QString TrendView::yTitle() const { return y_->titleText(); }

size_t TrendView::drawnPoints(int ch) const {
  size_t n = 0;
  const auto& segs = segments_[static_cast<size_t>(ch)];
  for (size_t i = 0; i < used_[static_cast<size_t>(ch)]; ++i) n += static_cast<size_t>(segs[i]->count());
  return n;
}

size_t TrendView::drawnSegments(int ch) const { return used_[static_cast<size_t>(ch)]; }

void TrendView::refresh(const TrendHistory& h, int64_t /*epochMsAtZero*/) {
  if (paused_) return;
  const int64_t last = h.lastMs();
  lastMs_ = last;
  const int64_t from = windowMs_ > 0 ? last - windowMs_ : INT64_MIN;
  // "全部": the span grows in steps, so the axis seldom moves.
  int64_t firstShown = last;
  for (int ch = 0; ch < module::kChannels; ++ch)
    if (h.channel(ch).samples()) firstShown = std::min(firstShown, h.channel(ch).firstMs());
  double span = static_cast<double>(windowMs_);
  if (windowMs_ <= 0) {
    span = 60'000;
    while (span < static_cast<double>(last - firstShown)) span *= 2;
  }
  setXSpan(span);
  double lo = INFINITY, hi = -INFINITY;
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
        segment(ch, kMaxSegments - 1)->append(run);
      }
      run.clear();
    };
    for (const TrendPoint& p : scratch_) {
      if (p.gap()) {
        flush();
        continue;
      }
      run.append(QPointF(static_cast<double>(p.ms - last) / unitMs_, p.value));
      if (visible_[c]) {
        lo = std::min(lo, static_cast<double>(p.value));
        hi = std::max(hi, static_cast<double>(p.value));
      }
    }
    flush();
    auto& segs = segments_[c];
    for (size_t i = 0; i < segs.size(); ++i) {
      if (i >= used && segs[i]->count() > 0) segs[i]->clear();
      const bool show = visible_[c] && i < used;
      if (segs[i]->isVisible() != show) segs[i]->setVisible(show);
    }
    used_[c] = used;
  }
  showEmpty(!std::isfinite(lo) && comparisonUsed_ == 0);
  if (std::isfinite(lo)) {
    // Follows the data on whole steps: moves only when a line leaves the
    // range or the range has become much wider than the data.
    const double step = std::max(1.0, std::pow(10.0, std::floor(std::log10(std::max(hi - lo, 1.0)))) / 2);
    const bool outside = lo < yLo_ || hi > yHi_;
    const bool tooWide = (yHi_ - yLo_) > 4 * std::max(hi - lo, 2 * step);
    if (outside || tooWide || yLo_ == yHi_) {
      y_->setLabelFormat("%.1f");
      y_->setRange(std::floor(lo / step) * step - step, std::ceil(hi / step) * step + step);
      y_->applyNiceNumbers();
      yLo_ = y_->min();
      yHi_ = y_->max();
    }
  }
}

size_t TrendView::comparisonPoints() const {
  size_t n = 0;
  for (size_t i = 0; i < comparisonUsed_; ++i) n += static_cast<size_t>(comparison_[i]->count());
  return n;
}

void TrendView::refreshComparison(const ChannelHistory* h) {
  if (paused_) return;
  size_t used = 0;
  double lo = INFINITY, hi = -INFINITY;
  if (h) {
    const int64_t from = windowMs_ > 0 ? lastMs_ - windowMs_ : INT64_MIN;
    h->query(from, kMaxPoints, scratch_);
    QList<QPointF> run;
    auto flush = [&] {
      if (run.isEmpty()) return;
      if (used >= comparison_.size()) {
        auto* s = new QLineSeries;
        QPen pen(Qt::black);
        pen.setWidth(1);
        pen.setCosmetic(true);
        pen.setStyle(Qt::DashLine);
        s->setPen(pen);
        chart_->addSeries(s);
        s->attachAxis(x_);
        s->attachAxis(y_);
        comparison_.push_back(s);
      }
      if (used < kMaxSegments) comparison_[used++]->replace(run);
      else comparison_[kMaxSegments - 1]->append(run);
      run.clear();
    };
    for (const TrendPoint& p : scratch_) {
      if (p.gap() || p.ms > lastMs_) {
        flush();
        continue;
      }
      run.append(QPointF(static_cast<double>(p.ms - lastMs_) / unitMs_, p.value));
      lo = std::min(lo, static_cast<double>(p.value));
      hi = std::max(hi, static_cast<double>(p.value));
    }
    flush();
  }
  for (size_t i = 0; i < comparison_.size(); ++i) {
    if (i >= used && comparison_[i]->count() > 0) comparison_[i]->clear();
    if (comparison_[i]->isVisible() != (i < used)) comparison_[i]->setVisible(i < used);
  }
  comparisonUsed_ = used;
  // The compared line stays inside the y axis.
  if (std::isfinite(lo) && (yLo_ == yHi_ || lo < yLo_ || hi > yHi_)) {
    showEmpty(false);
    y_->setLabelFormat("%.1f");
    const bool none = yLo_ == yHi_;  // nothing of the chosen station's drawn
    y_->setRange(std::floor(none ? lo : std::min(lo, yLo_)) - 1, std::ceil(none ? hi : std::max(hi, yHi_)) + 1);
    y_->applyNiceNumbers();
    yLo_ = y_->min();
    yHi_ = y_->max();
  }
}

}  // namespace monitor
