#pragma once
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  Q_OBJECT
 public:
  using Start = std::function<void(const commission::CalibrationOptions&, const std::string& recordPath)>;
  // `chooseRecord` asks for the record file's path (empty: cancelled).
  CalibrateDialog(QWidget* parent, int station, Start start, std::function<QString()> chooseRecord);

  void showResult(const commission::CalibrationRun& run, const std::string& recordError);
  bool running() const { return running_; }

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void onStart();
  void retranslate();
  void showRun();
  void say(std::function<QString()> words);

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
  int station_;
  QLabel* note_;
  QPushButton* browse_;
  std::vector<std::pair<QLabel*, const char*>> labels_;  // the form's, each with its untranslated text
  std::optional<std::pair<commission::CalibrationRun, std::string>> shown_;  // the last result and record error
  std::function<QString()> said_;  // the status line, said again in another language
};

}  // namespace monitor
