#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

// Measuring helpers shared by the tool's probe and the bare-window baseline.
namespace uibench {

// Wall-clock ns; the script passes the launch moment in QV64K_T0_NS.
inline int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline int64_t LaunchNs() {
  const char* t0 = std::getenv("QV64K_T0_NS");
  return t0 ? std::atoll(t0) : NowNs();
}

inline long RssKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

// Calls `then` once, right after the first paint of `w` has been handled.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* w, std::function<void()> then) : then_(std::move(then)) { w->installEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && then_) {
      auto f = std::move(then_);
      then_ = nullptr;
      o->removeEventFilter(this);
      QTimer::singleShot(0, [f] { f(); });
    }
    return false;
  }

 private:
  std::function<void()> then_;
};

// A 1 ms heartbeat; the longest gap between beats while `armed` is the
// longest time the event loop could not run.
class Heartbeat : public QObject {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Beat(); });
    clock_.start();
    timer_.start();
  }
  void arm(bool on) {
    armed_ = on;
    last_ = clock_.nsecsElapsed();
  }
  double longestMs() const { return longest_ / 1e6; }
  std::function<void()> onBeat;

 private:
  void Beat() {
    const qint64 now = clock_.nsecsElapsed();
    if (armed_ && now - last_ > longest_) longest_ = now - last_;
    last_ = now;
    if (onBeat) onBeat();
  }
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  bool armed_ = false;
};

inline void Report(const char* what, double splashMs, double stallMs, long rssKb) {
  std::printf("%s splash_shown_ms=%.1f load_stall_ms=%.1f rss_kb=%ld\n", what, splashMs, stallMs, rssKb);
  std::fflush(stdout);
}

}  // namespace uibench
