#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "monitor/Language.h"
#include "monitor/LiveBoard.h"
#include "monitor/MonitorServices.h"

class QPushButton;

namespace monitor {

class ElidedLabel;

// Below the pages, always visible: the link's health (time connected,
// disconnects, counters, round trips, refresh rate) with "清零", and the
// CSV log's line with its button.
class StatusLine final : public QWidget {
  Q_OBJECT
 public:
  StatusLine(const MonitorServices& services, QWidget* parent);

  // `connectedForMs`: how long the port has been open and polled (empty: not).
  void showFigures(const LinkFigures& f, std::optional<int64_t> connectedForMs, double rateHz);
  // The log started, stopped, or failed (`error`, also told in a box).
  void showLog(bool on, const QString& path, const std::optional<modbus::Error>& error);
  // A note on the log's line (what "导出" wrote).
  void say(Words words);

 signals:
  void clearClicked();
  void logStartAsked(const QString& path);
  void logStopAsked();

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void onLogButton();
  void retranslate();
  void showStats();

  const MonitorServices& s_;
  ElidedLabel* stats_;
  QPushButton* clearButton_;
  ElidedLabel* logLabel_;
  QPushButton* logButton_;
  bool logging_ = false;
  // The figures last shown, to say them again in another language.
  LinkFigures figures_;
  std::optional<int64_t> connectedForMs_;
  double rateHz_ = 0;
};

}  // namespace monitor
