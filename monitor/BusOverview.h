#pragma once
#include <QColor>
#include <QHash>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "modbus/Result.h"
#include "monitor/AlarmMark.h"
#include "monitor/LiveBoard.h"
#include "monitor/TrendHistory.h"

class QTableWidget;

// "总览": every polled station in one row: station, model, state, its 16
// channels in compact cells, and its link figures. A click on a row chooses
// that station for the live view and the configuration tab.
namespace monitor {

// What the overview knows of a station apart from its channels.
struct StationStatus {
  bool polled = false;   // a reading (good or not) has come
  bool ok = false;       // the last one brought the 16 values
  std::optional<int64_t> failingSinceEpochMs;  // wall clock of the first failure of the run
  modbus::Error error;   // of the last failure
  LinkFigures figures;   // this station's share of the line
};

// One station's models while another is the chosen one: as fine as the
// chosen station's (they swap when another is chosen); 16 stations stay
// within 92 MB however long they run.
struct StationData {
  static constexpr size_t kPerLevel = ChannelHistory::kPerLevel;
  LiveBoard board;
  TrendHistory history{kPerLevel};
  StationStatus status;
};

// "正常", "无应答 (自 09:15:02)", "异常 02", "--" before the first reading.
QString stationStateText(const StationStatus& s);
// A channel's compact cell: "23.5°C", "错误", "关闭", "--"; a stale value
// gets " *". The unit follows the sensor type.
QString compactCellText(const Tile& t);
// "°C", "mV" (+-100mV), "Ω" (RES); empty while the type is not known.
QString unitOf(std::optional<uint16_t> typeCode);

class BusOverview : public QWidget {
  Q_OBJECT
 public:
  // Columns: 站, 型号, 状态, CH1..CH16, 往返(ms), 超时.
  static constexpr int kFirstChannelColumn = 3;
  static constexpr int kColumns = kFirstChannelColumn + 16 + 2;

  explicit BusOverview(QWidget* parent = nullptr);
  // A row for each, in order; the chosen one is marked.
  void setStations(const std::vector<int>& stations);
  const std::vector<int>& stations() const { return stations_; }
  // Redraws the row of `station` as of `nowMs` (the board's axis).
  void showStation(int station, const LiveBoard& board, const StationStatus& status, int64_t nowMs);
  // The alarms of `station` (its own in the state column, its channels'
  // in their cells), in the blink's phase `lit`.
  void showAlarms(int station, const AlarmMark& stationMark, const std::array<AlarmMark, 16>& channelMarks, bool lit);
  void setChosen(int station);
  int chosen() const { return chosen_; }
  QTableWidget* table() const { return table_; }
  // The row of a station, -1 when it has none.
  int rowOf(int station) const;

 signals:
  void stationChosen(int station);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void retranslate();
  void setCell(int row, int col, const QString& text, const QColor& color, const QColor& background,
               const QString& tip = {});
  // A column as wide as its widest cell or its head, as the view measures
  // them. Each cell's width is kept and measured again only when its text or
  // font changes: the header's own fitting to the contents measured all
  // 21 x 16 cells at every change, most of the window's work on a bus.
  void measure(int row, int col);
  // A cell as its state has it, and the alarm shown over it.
  struct Look {
    QString text, tip;
    QColor color = Qt::black, background = Qt::white;
    AlarmMark mark;
    bool lit = true;
  };
  void paint(int row, int col);
  Look& look(int row, int col) { return looks_[static_cast<size_t>(row)][static_cast<size_t>(col - 2)]; }
  // The state column and the 16 channels of each row.
  std::vector<std::array<Look, 17>> looks_;
  void fitColumn(int col);
  QTableWidget* table_;
  std::vector<std::array<int, kColumns>> cellWidths_;
  std::array<int, kColumns> headWidths_{};
  // Widths of the texts met in the cells after the first column (one font):
  // the same values come again and again, and measuring one is a text layout.
  QHash<QString, int> textWidths_;
  // What each row's channel cells show: an unchanged tile costs no text.
  std::vector<std::array<std::optional<Tile>, 16>> shownTiles_;
  std::vector<int> stations_;
  int chosen_ = 0;
};

}  // namespace monitor
