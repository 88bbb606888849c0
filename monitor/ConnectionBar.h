#pragma once
#include <QGroupBox>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "modbus/LineClock.h"
#include "monitor/Language.h"
#include "monitor/MonitorServices.h"
#include "monitor/PollWorker.h"
#include "monitor/PortTable.h"
#include "platform/SystemSerialLayer.h"

class QComboBox;
class QLabel;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace monitor {

class ElidedLabel;

// "连接": port, speed, parity, stop bits, station and station list, period,
// the buttons that connect, disconnect and search, and the state line. It
// keeps its choices in the settings and turns them into a request; what a
// button starts is the window's to do.
class ConnectionBar final : public QGroupBox {
  Q_OBJECT
 public:
  // `ports` is the [Ports] table the serial layer resolves through; `serial`
  // tells which devices could not be opened.
  ConnectionBar(const MonitorServices& services, PortTable& ports, const platform::SystemSerialLayer& serial,
                QWidget* parent);

  // [Ports] from the settings into the port table (an entry may have changed).
  void syncPortTable();
  void refillPorts();
  void restoreChoices();
  void saveChoices();

  // The link the choices ask for; empty, and told on the state line, when
  // they ask for none (no port, a bad station list).
  std::optional<LinkRequest> request();
  // The port and line that "扫描站点" searches; empty when no port is listed.
  std::optional<std::pair<int, modbus::LineSettings>> scanTarget();
  int periodMs() const;
  // How messages name `port`: "COM3", or the network address typed for it.
  QString portName(int port) const;

  void setConnectedUi(bool connected, bool scanning);
  // The progress bar and "取消" while a search runs.
  void showSearching(bool on);
  void showSearchProgress(int done, int total, const ScanSpot& at);
  // A search ended: its outcome on the state line, and what it found in the
  // choices. The text that says what was found when there is a station to
  // connect to (`stationScan`: "扫描站点" rather than "自动查找").
  std::optional<Words> takeSearchResult(const ScanResult& r, bool stationScan);
  void showState(LinkState s, const std::optional<modbus::Error>& problem);
  // The state line says `words` (again after a change of language).
  void say(Words words);
  // The module moved to other bus settings (or another address).
  void followLine(const modbus::LineSettings& line, uint8_t station);
  void setStation(int station);
  void setStationList(const std::vector<int>& stations);

 signals:
  void connectClicked();
  void disconnectClicked();
  void autoFindClicked();
  void scanStationsClicked();
  void cancelSearchClicked();
  void periodChanged();

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void retranslate();
  QString portText(const platform::PortMapping& m, bool denied) const;
  modbus::LineSettings chosenLine() const;
  // The port number of what the box shows (a port of the list, "COMn", or a
  // typed tcp:// or mbtcp:// address); empty, told on the state line, else.
  std::optional<int> chosenPort();

  const MonitorServices& s_;
  PortTable& ports_;
  const platform::SystemSerialLayer& serial_;
  QComboBox* port_;
  QComboBox* baud_;
  QComboBox* parity_;
  QComboBox* stopBits_;
  QSpinBox* station_;
  QLineEdit* stations_;
  QPushButton* scanStations_;
  QComboBox* period_;
  QPushButton* connect_;
  QPushButton* disconnect_;
  QCheckBox* listenOnly_;  // hear another master's bus, never write
  QPushButton* autoFind_;
  QPushButton* cancelFind_;
  QProgressBar* progress_;
  ElidedLabel* stateLabel_;
  // A network address typed into the port box, and the number that stands
  // for it in the port table (one that [Ports] leaves free).
  std::optional<std::string> typed_;
  int typedPort_ = 0;
  std::vector<std::pair<QLabel*, const char*>> labels_;  // each with its untranslated text
};

// "未连接", "正在轮询"...
QString stateText(LinkState s);

}  // namespace monitor
