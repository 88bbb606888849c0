#pragma once
#include <QObject>

namespace platform {

// A window timer: enabled flag, interval in ms, and a tick event that any
// number of listeners connect to (direct connections, in connection order).
// Enabling a disabled timer starts its interval anew; changing the interval
// of a running timer restarts it, as the toolkit's timers do.
class WindowTimer : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~WindowTimer() override = default;

  virtual bool enabled() const = 0;
  virtual void setEnabled(bool on) = 0;
  virtual int interval() const = 0;
  virtual void setInterval(int ms) = 0;

 signals:
  void tick();
};

// Production timer over QTimer.
class QtWindowTimer final : public WindowTimer {
  Q_OBJECT
 public:
  explicit QtWindowTimer(QObject* parent = nullptr);
  bool enabled() const override;
  void setEnabled(bool on) override;
  int interval() const override;
  void setInterval(int ms) override;

 private:
  class QTimer* timer_;
};

}  // namespace platform
