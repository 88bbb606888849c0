#pragma once
#include <QWidget>
#include <array>
#include <vector>

#include "module/ModuleMap.h"
#include "monitor/TrendHistory.h"

class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace monitor {

// The trend chart: one line per channel drawn from a TrendHistory, a gap
// wherever the history has one (a line is broken into segments, never drawn
// through a failed read), a time window, pause, and a y axis that follows
// what is shown. The x axis is the time before the newest sample, so its
// range stays put while the window slides: moving an axis makes the chart
// lay out every line again, which is what would stall the window.
class TrendView : public QWidget {
  Q_OBJECT
 public:
  // Points drawn per channel at most (about the chart's width in pixels).
  static constexpr size_t kMaxPoints = 320;
  // Segments per channel at most; runs beyond them are drawn joined.
  static constexpr size_t kMaxSegments = 24;

  explicit TrendView(QWidget* parent = nullptr);

  // windowMs <= 0: everything kept.
  void setWindowMs(int64_t ms);
  int64_t windowMs() const { return windowMs_; }
  void setChannelVisible(int ch, bool on);
  // Each channel's unit by its sensor type (module::unitOf; empty for a
  // disabled channel): the y axis names the units of the lines shown.
  void setUnits(const std::array<std::string_view, module::kChannels>& units);
  QString yTitle() const;
  bool channelVisible(int ch) const { return visible_[static_cast<size_t>(ch)]; }
  // Draws `h` as of its last sample; `epochMsAtZero` maps the history's
  // axis to the wall clock. Ignored while paused.
  void refresh(const TrendHistory& h, int64_t epochMsAtZero);
  void setPaused(bool on) { paused_ = on; }
  bool paused() const { return paused_; }
  // Points drawn for a channel in the last refresh (all its segments).
  size_t drawnPoints(int ch) const;
  size_t drawnSegments(int ch) const;
  QChart* chart() const { return chart_; }
  // The axes' ranges: x in the unit of the axis title, y in degrees.
  std::pair<double, double> xRange() const;
  std::pair<double, double> yRange() const;
  // Nothing drawn yet: the chart says so ("暂无数据").
  bool showsNoData() const { return empty_; }
  // Another station's channel beside the lines (a dashed black line), on
  // the time axis of the last refresh; nullptr takes it away.
  void refreshComparison(const ChannelHistory* h);
  size_t comparisonPoints() const;

 protected:
  void changeEvent(QEvent* e) override;

 private:
  QLineSeries* segment(int ch, size_t i);
  void setXSpan(double spanMs);
  // No line drawn: "暂无数据" and a plain 0..100 axis.
  void showEmpty(bool empty);
  bool empty_ = false;
  QChart* chart_;
  QChartView* view_;
  QCategoryAxis* x_;  // labels where their values are (TimeAxis)
  QValueAxis* y_;
  std::array<std::vector<QLineSeries*>, module::kChannels> segments_;
  std::array<size_t, module::kChannels> used_{};
  std::array<bool, module::kChannels> visible_{};
  std::array<std::string_view, module::kChannels> units_{};
  void updateYTitle();
  int64_t windowMs_ = 10 * 60 * 1000;
  double unitMs_ = 1000;  // of the x axis
  double xSpanMs_ = 0;
  double yLo_ = 0, yHi_ = 0;
  bool paused_ = false;
  std::vector<TrendPoint> scratch_;
  int64_t lastMs_ = 0;  // of the last refresh: the x axis' zero
  std::vector<QLineSeries*> comparison_;
  size_t comparisonUsed_ = 0;
};

// 16 colours told apart on a white chart.
QColor channelColor(int ch);

}  // namespace monitor
