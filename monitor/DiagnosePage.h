#pragma once
#include <QWidget>
#include <optional>

#include "diagnose/Doctor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace monitor {

// "诊断": the link doctor on the connected line, on demand. The worker runs
// it (polling waits meanwhile); the page shows the verdict and the figures.
class DiagnosePage final : public QWidget {
  Q_OBJECT
 public:
  explicit DiagnosePage(QWidget* parent = nullptr);
  // The button is there only while a line is connected and no run is on.
  void setConnected(bool connected);
  void showDiagnosis(const diagnose::Diagnosis& d);
  bool running() const { return running_; }

 signals:
  void runAsked(int seconds);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void updateButton();
  void retranslate();

  QLabel* secondsLabel_;
  QSpinBox* seconds_;
  QPushButton* run_;
  QLabel* verdict_;
  QPlainTextEdit* details_;
  bool connected_ = false;
  bool running_ = false;
  std::optional<diagnose::Diagnosis> last_;  // the last run, said again when the language changes
};

}  // namespace monitor
