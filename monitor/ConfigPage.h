#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "commission/Calibration.h"
#include "modbus/Result.h"
#include "module/ModuleConfig.h"
#include "monitor/ConfigEdit.h"
#include "monitor/LiveBoard.h"
#include "monitor/MonitorServices.h"
#include "monitor/PollWorker.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace monitor {

class CalibrateDialog;
class ElidedLabel;

// "配置": the whole configuration of the chosen station in one table, edited
// cell by cell, written where it changed and read back; saved to and loaded
// from a file; "校准". What goes to the module is asked for by a signal;
// what came back is handed in.
class ConfigPage final : public QWidget {
  Q_OBJECT
 public:
  // `link`: the window's connection (empty: not connected); `board`: the
  // chosen station's, whose model a saved file names.
  ConfigPage(const MonitorServices& services, const std::optional<LinkRequest>& link, const LiveBoard& board,
             QWidget* parent);

  const ConfigEdit& edit() const { return edit_; }
  // Another station was chosen: nothing of the last one's is shown.
  void forget(int station);
  void showRead(const modbus::Result<module::ModuleConfig>& r);
  void showWritten(const CellWriteOutcome& out);
  void showCalibrated(const commission::CalibrationRun& run, const std::string& recordError);

 signals:
  void readAsked();
  void writeAsked(const module::ModuleConfig& want, const std::vector<Cell>& cells);
  void calibrationAsked(const commission::CalibrationOptions& options, const std::string& recordPath);

 private:
  void onReadAll();
  void onWriteChanges();
  void onSaveFile();
  void onLoadFile();
  void onCalibrate();
  void onCellText(int row, int column);
  void onCellChoice(Cell c, const QString& text);
  void refreshTable();
  void retranslate();

 protected:
  void changeEvent(QEvent* e) override;

 private:

  const MonitorServices& s_;
  const std::optional<LinkRequest>& link_;
  const LiveBoard& board_;
  ConfigEdit edit_;
  bool updatingTable_ = false;
  QTableWidget* table_;
  QTableWidget* moduleTable_;
  ElidedLabel* configStatus_;
  QPushButton* writeButton_;
  std::vector<std::pair<QPushButton*, const char*>> buttons_;  // each with its untranslated text
  QLabel* legend_;
  QPointer<CalibrateDialog> calibrate_;  // "校准", while open (null once it closed)
};

}  // namespace monitor
