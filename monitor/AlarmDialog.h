#pragma once
#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "alarm/AlarmRules.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace monitor {

// "报警设置": the limits, deadband and delays of one channel at a time,
// edited in a copy of the rules and handed to `save` whole. What the dialog
// does not show (rates, the station's own conditions) is kept as it was.
class AlarmDialog final : public QDialog {
  Q_OBJECT
 public:
  // Writes the rules; the error to show, empty when they were saved.
  using Save = std::function<QString(const alarms::AlarmRules&)>;
  AlarmDialog(QWidget* parent, alarms::AlarmRules rules, int station, Save save);

  const alarms::AlarmRules& rules() const { return rules_; }
  // Shows another station's and channel's rules (CH1 at 0).
  void choose(int station, int channel);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  struct LimitRow {
    QCheckBox* on;
    QDoubleSpinBox* value;
    QComboBox* severity;
  };
  void retranslate();
  void load();
  // The widgets into the rules of the channel shown.
  void store();
  void onSave();

  alarms::AlarmRules rules_;
  Save save_;
  int station_ = 1, channel_ = 0;
  bool loading_ = false;
  QLabel* stationLabel_;
  QSpinBox* stationBox_;
  QLabel* channelLabel_;
  QComboBox* channelBox_;
  std::array<QLabel*, 4> limitLabels_{};
  std::array<LimitRow, 4> limits_{};  // hh, h, l, ll
  QLabel* deadbandLabel_;
  QDoubleSpinBox* deadband_;
  QLabel* onDelayLabel_;
  QDoubleSpinBox* onDelay_;
  QLabel* offDelayLabel_;
  QDoubleSpinBox* offDelay_;
  QPushButton* saveButton_;
  QPushButton* closeButton_;
  QLabel* status_;
};

}  // namespace monitor
