#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

#include "monitor/AlarmDesk.h"
#include "monitor/MonitorServices.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace monitor {

class AlarmDialog;
class ElidedLabel;

// "报警": the alarm file in use (chosen, edited), the alarms that are active
// or wait for acknowledgement with "确认" / "全部确认", the recent events
// newest first, and the alarm sound (off unless chosen). The file and the
// sound are kept in the monitor's settings. The desk decides what is shown.
class AlarmPage final : public QWidget {
  Q_OBJECT
 public:
  // The recent events kept in the table.
  static constexpr int kMaxEvents = 500;

  AlarmPage(const MonitorServices& services, AlarmDesk& desk, QWidget* parent);
  // The file and the sound as the settings have them.
  void restore();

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

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void retranslate();
  void onChoose();
  void onEdit();
  // Uses the file; a box and the page say why when it cannot be read.
  void use(const QString& path);
  void setRow(QTableWidget* t, int row, const QStringList& cells, const QColor& ink, const QColor& fill);

  const MonitorServices& s_;
  AlarmDesk& desk_;
  QPointer<AlarmDialog> dialog_;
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
