#pragma once
#include <QDialog>
#include <functional>

#include "commission/Calibration.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace monitor {

// "校准": offset calibration of the connected station against a reference,
// with the checks and the record of qv64k-cli calibrate. The line's worker
// does the work; the window hands the result back with showResult().
class CalibrateDialog final : public QDialog {
 public:
  using Start = std::function<void(const commission::CalibrationOptions&, const std::string& recordPath)>;
  // `chooseRecord` asks for the record file's path (empty: cancelled).
  CalibrateDialog(QWidget* parent, int station, Start start, std::function<QString()> chooseRecord);

  void showResult(const commission::CalibrationRun& run, const std::string& recordError);
  bool running() const { return running_; }

 private:
  void onStart();

  Start start_;
  std::function<QString()> chooseRecord_;
  QLineEdit* channels_;
  QDoubleSpinBox* reference_;
  QSpinBox* samples_;
  QDoubleSpinBox* tolerance_;
  QLineEdit* record_;
  QPushButton* startButton_;
  QTableWidget* results_;
  QLabel* status_;
  bool running_ = false;
};

}  // namespace monitor
