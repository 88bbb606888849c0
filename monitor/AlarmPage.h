#pragma once
#include <QString>
#include <QWidget>
#include <vector>

#include "monitor/AlarmMark.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace monitor {

class ElidedLabel;

// One line of the "当前报警" table: an alarm that is active or waits for "确认".
struct AlarmRow {
  QString time, station, channel, condition, value, limit, state;
  AlarmMark mark;
  bool operator==(const AlarmRow&) const = default;
};

// One line of the "最近事件" table.
struct EventRow {
  QString time, what, station, channel, condition, value, limit;
};

// "报警": the alarm file in use (chosen, edited), the alarms that are active
// or wait for acknowledgement with "确认" / "全部确认", the recent events
// newest first, and the alarm sound. The window's alarm desk decides what is
// shown; the page tells what the user asked.
class AlarmPage final : public QWidget {
  Q_OBJECT
 public:
  // The recent events kept in the table.
  static constexpr int kMaxEvents = 500;

  explicit AlarmPage(QWidget* parent = nullptr);

  // The file in use (empty: none) and what went wrong with it (empty: nothing).
  void showFile(const QString& path, const QString& error);
  void showActive(const std::vector<AlarmRow>& rows);
  // A new event, on top.
  void addEvent(const EventRow& row);
  void clearEvents();
  void setSound(bool on);
  bool soundOn() const;
  // The active table's row chosen, -1 when none.
  int chosenRow() const;
  QTableWidget* activeTable() const { return active_; }
  QTableWidget* eventTable() const { return events_; }

 signals:
  void chooseFileAsked();
  void editAsked();
  void acknowledgeAsked(int row);
  void acknowledgeAllAsked();
  void soundChosen(bool on);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void retranslate();
  void setRow(QTableWidget* t, int row, const QStringList& cells, const QColor& ink, const QColor& fill);

  QLabel* fileTitle_;
  ElidedLabel* file_;
  QPushButton* choose_;
  QPushButton* edit_;
  QCheckBox* sound_;
  ElidedLabel* fileError_;
  QLabel* activeTitle_;
  QTableWidget* active_;
  QPushButton* ack_;
  QPushButton* ackAll_;
  QLabel* eventsTitle_;
  QTableWidget* events_;
  QString path_, error_;
  std::vector<AlarmRow> shown_;
};

}  // namespace monitor
