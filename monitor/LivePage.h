#pragma once
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "module/ModuleMap.h"
#include "monitor/AlarmMark.h"
#include "monitor/ChartExport.h"
#include "monitor/Language.h"
#include "monitor/LiveBoard.h"
#include "monitor/MonitorServices.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace monitor {

class ElidedLabel;
class TrendView;

// "实时": the 16 tiles of the chosen station, and its trend chart with the
// time window, pause, export, another station's channel beside it and the
// channels shown. The models are the window's: the page is told what to show.
class LivePage final : public QWidget {
  Q_OBJECT
 public:
  LivePage(const MonitorServices& services, QWidget* parent);

  TrendView* trend() const { return trend_; }
  // The tiles as `board` has them at `nowMs`.
  void showTiles(const LiveBoard& board, int64_t nowMs);
  // The alarms of the 16 channels, in the blink's phase `lit`: a tile in
  // alarm takes its severity's colour and the condition.
  void showAlarms(const std::array<AlarmMark, module::kChannels>& marks, bool lit);
  // The time window as saved ("Window"), the default when it is not one offered.
  void restoreWindow(const QString& stored);
  // The stations that can be compared (all polled but the chosen one).
  void setComparable(const std::vector<int>& stations);
  // The station compared (0: none) and its channel.
  int comparedStation() const;
  int comparedChannel() const;
  // "导出": the chart as PNG, the readings of its window as CSV. What the
  // log's line then says; empty when nothing was written or a box said why.
  std::optional<Words> exportChart(const RecentCycles& recent, int64_t lastMs);

 protected:
  void changeEvent(QEvent* e) override;

 signals:
  // The chart wants drawing again (the window, the pause or a channel changed).
  void redrawAsked();
  void windowChosen(int index);
  void comparisonChanged();
  void exportClicked();

 private:
  struct TileWidgets {
    QWidget* frame;
    ElidedLabel* title;
    ElidedLabel* value;
    ElidedLabel* minMax;
    ElidedLabel* alarm;
  };
  // The tile's colours: its state's, or its alarm's over them.
  void paintTile(int ch);
  const MonitorServices& s_;
  std::array<TileWidgets, module::kChannels> tiles_{};
  std::array<std::optional<Tile>, module::kChannels> shownTiles_{};  // what the widgets show now
  struct Look {
    QColor ink = Qt::black, bg = Qt::white;  // of the tile's state
    AlarmMark mark;
    bool lit = true;
  };
  std::array<Look, module::kChannels> looks_{};
  TrendView* trend_;
  QComboBox* window_;
  QPushButton* pause_;
  QComboBox* compareStation_;
  QComboBox* compareChannel_;
  QPushButton* export_;
  QLabel* windowLabel_;
  QLabel* compareLabel_;
  QPushButton* showAll_;
  QPushButton* showNone_;
  QWidget* compareLegend_;
  QLabel* compareLegendText_;
  void showCompareLegend();
  void retranslate();
  void showTile(int ch, const Tile& t);
  void showAllChannels(bool on);
  std::array<QCheckBox*, module::kChannels> showChannel_{};
};

}  // namespace monitor
