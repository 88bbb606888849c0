#include "monitor/MonitorWindow.h"

#include <QLabel>
#include <QTimer>
#include <algorithm>

#include "monitor/BusOverview.h"
#include "monitor/LivePage.h"
#include "monitor/StatusLine.h"
#include "monitor/TrendView.h"

// What the window shows and when it is drawn again: one refresh for many
// reports, and the deadlines (stale values, the clock) that need one.
namespace monitor {

bool MonitorWindow::refreshPending() const {
  return viewTimer_->isActive() || staleTimer_->isActive() || clockTimer_->isActive();
}

void MonitorWindow::scheduleRefresh(bool chart) {
  overviewAll_ = true;
  armRefresh(chart);
}

void MonitorWindow::scheduleReading(int station, bool chart) {
  if (station != 0) overviewDirty_.insert(station);
  armRefresh(chart);
}

void MonitorWindow::armRefresh(bool chart) {
  chartDirty_ = chartDirty_ || chart;
  if (viewTimer_->isActive()) return;
  int64_t wait = kRefreshDelayMs;
  // Just before the connection clock turns: shown with it, one refresh for both.
  if (connected_ && connectedSinceMs_) {
    const int64_t turn = 1000 - (nowMs() - *connectedSinceMs_) % 1000;
    if (turn > wait && turn <= wait + kClockGraceMs) wait = turn;
  }
  viewTimer_->start(static_cast<int>(wait));
}

void MonitorWindow::runRefresh() {
  live_->showTiles(board_, nowMs());
  refreshHeader();
  refreshOverview();
  const int64_t now = nowMs();
  int64_t again = INT64_MAX;  // till a part held back is due
  // The statistics change at every reading of a bus (ten refreshes a
  // second with 16 stations) and cost a whole line's layout each time.
  if (!statsShownMs_ || now - *statsShownMs_ >= kStatsEveryMs) {
    refreshStats();
    statsShownMs_ = now;
  } else {
    again = kStatsEveryMs - (now - *statsShownMs_);
  }
  if (chartDirty_) {
    if (!chartDrawnMs_ || now - *chartDrawnMs_ >= 500) {
      redrawTrend();
      refreshComparison();
      chartDrawnMs_ = now;
      chartDirty_ = false;
    } else {
      again = std::min<int64_t>(again, 500 - (now - *chartDrawnMs_));
    }
  }
  if (again != INT64_MAX) viewTimer_->start(static_cast<int>(again));
  armDeadlines();
}

void MonitorWindow::armDeadlines() {
  // The next moment a tile turns stale without new data (after "断开" too:
  // an old value must not go on looking fresh).
  const int64_t now = nowMs();
  staleTimer_->stop();
  std::optional<int64_t> at = board_.nextStaleMs(now);
  for (const auto& [st, d] : bus_)  // the overview's cells turn stale too
    if (const auto other = d.board.nextStaleMs(now); other && (!at || *other < *at)) at = other;
  if (at) staleTimer_->start(static_cast<int>(std::clamp<int64_t>(*at - now, 1, 3'600'000)));
  // "已连接 HH:MM:SS" moves on by the second, only while connected. When
  // the next reading's refresh is due just after the second turns, the
  // clock waits for it: one refresh a second instead of two, the clock at
  // most kClockGraceMs late.
  clockTimer_->stop();
  if (connected_ && connectedSinceMs_) {
    int64_t wait = 1000 - (now - *connectedSinceMs_) % 1000;
    if (lastReadingMs_ != INT64_MIN && readingGapMs_ > 0) {
      const int64_t due = lastReadingMs_ + readingGapMs_ + kRefreshDelayMs;
      constexpr int64_t kSlackMs = 50;  // the reading's own jitter
      if (due > now + wait && due + kSlackMs <= now + wait + kClockGraceMs) wait = due + kSlackMs - now;
    }
    clockTimer_->start(static_cast<int>(wait));
  }
}

int64_t MonitorWindow::nowMs() { return unwrap_(s_.ticks.now()); }

void MonitorWindow::refreshNow() {
  overviewAll_ = true;
  refreshOverview();
  live_->showTiles(board_, nowMs());
  refreshHeader();
  refreshStats();
  statsShownMs_ = nowMs();
  redrawTrend();
  refreshComparison();
  chartDrawnMs_ = nowMs();
  chartDirty_ = false;
  armDeadlines();
}

void MonitorWindow::redrawTrend() { live_->trend()->refresh(history_, epochAtZero_); }

int64_t MonitorWindow::staleLimitMs(const modbus::LineSettings& line, int period, size_t stations) const {
  // Three periods; back to back, three cycles' worth of line time and time-out.
  const int64_t cycle = modbus::lineTimeUs(line, 8 + 5 + 2 * module::kChannels) / 1000 + 100;
  return 3 * std::max<int64_t>(period, cycle * static_cast<int64_t>(std::max<size_t>(1, stations)));
}

void MonitorWindow::refreshOverview() {
  // Also after "断开": the values then turn stale as the tiles do. After a
  // reading, only its station's row: the others have not changed.
  const bool all = overviewAll_;
  overviewAll_ = false;
  std::set<int> dirty;
  dirty.swap(overviewDirty_);
  if (bus_.empty()) return;
  const int64_t now = nowMs();
  for (const auto& [st, d] : bus_)
    if (all || dirty.count(st)) overview_->showStation(st, st == overview_->chosen() ? board_ : d.board, d.status, now);
}

void MonitorWindow::refillComparison() {
  std::vector<int> others;
  for (const auto& [st, d] : bus_)
    if (!connected_ || st != connected_->station) others.push_back(st);
  live_->setComparable(others);
}

void MonitorWindow::refreshComparison() {
  const int st = live_->comparedStation();
  auto it = bus_.find(st);
  const bool on = st != 0 && it != bus_.end() && connected_ && st != connected_->station;
  live_->trend()->refreshComparison(on ? &it->second.history.channel(live_->comparedChannel()) : nullptr);
}

void MonitorWindow::refreshHeader() {
  QString text;
  if (const auto& id = board_.identity()) {
    text = tr("型号 %1   固件 %2   通道 %3")
               .arg(q(id->model), q(module::firmwareText(id->firmware)))
               .arg(id->channels);
  } else {
    text = tr("型号 --");
  }
  const auto mt = board_.moduleTemperature();
  text += tr("   模块温度 %1")
              .arg(mt ? (mt->fault() ? tr("错误") : q(module::tenthsText(mt->tenths)) + QStringLiteral(" °C"))
                      : QStringLiteral("--"));
  if (connected_) text += tr("   站地址 %1").arg(connected_->station);
  if (header_->text() != text) header_->setText(text);
}

void MonitorWindow::refreshStats() {
  const int64_t now = nowMs();
  std::optional<int64_t> up;
  if (connectedSinceMs_) up = now - *connectedSinceMs_;
  status_->showFigures(board_.figures(), up, board_.rateHz(now));
}

}  // namespace monitor
