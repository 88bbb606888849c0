#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "alarm/AlarmEngine.h"
#include "modbus/LineClock.h"
#include "serve/LineEvent.h"
#include "serve/MqttClient.h"
#include "serve/ServeConfig.h"

// The service's readings on MQTT: each station's state, availability of
// stations, lines and the bridge, Home Assistant discovery, and a bounded
// queue of readings while the broker is away. One thread calls every
// method (the service's publisher thread); the client's callbacks reach it
// through that thread.
namespace serve {

class MqttPublisher {
 public:
  struct Stats {
    uint64_t queued = 0;     // state messages taken into the queue
    uint64_t delivered = 0;  // acknowledged by the broker
    uint64_t dropped = 0;    // the oldest, pushed out of a full queue
    size_t waiting = 0;      // in the queue now (sent and not acknowledged included)
  };
  // At most this many messages handed to the client and not acknowledged.
  static constexpr size_t kInFlight = 100;
  // A station's state goes out at least this often, changed or not.
  static constexpr int64_t kRepublishUs = 60'000'000;
  // Periods without a good reply after which a station is offline.
  static constexpr int kOfflinePeriods = 3;

  // `utcMs`: the wall clock of alarm events (default the system's).
  MqttPublisher(MqttConfig config, MqttClient& client, modbus::LineClock& clock,
                std::function<int64_t()> utcMs = nullptr);

  // The alarm rules of a line (nullopt: none), evaluated on its readings:
  // events on PREFIX/LINE/STATION/event, a retained PREFIX/alarms summary,
  // PREFIX/LINE/STATION/alarm ON/OFF, acknowledgement from
  // PREFIX/LINE/STATION/ack. A reload gives a fresh engine.
  void setAlarms(const std::string& line, std::optional<alarms::AlarmRules> rules, int64_t periodUs);
  // Called with each event's JSON (and its line) as it happens: --on-event.
  void onAlarmEvent(std::function<void(const std::string& line, const std::string& json)> f) {
    onAlarmEvent_ = std::move(f);
  }

  // The lines and stations of the config (at start and on reload): a
  // station that left has its discovery and availability cleared.
  void setLines(const std::vector<LineConfig>& lines);
  void onEvent(const LineEvent& e);
  // Stations that went quiet turn offline; the queue moves on.
  void tick();

  // What the client reports.
  void onConnected();
  void onDisconnected();
  void onPublished(int mid);
  void onMessage(const std::string& topic, const std::string& payload);

  // The last word before a clean stop: every station, line and the bridge
  // offline. The bridge's message id (-1 when not connected), so that the
  // stop can wait for the broker to have it.
  int publishOffline();

  bool connected() const { return connected_; }
  Stats stats() const;
  std::string bridgeTopic() const { return config_.prefix + "/bridge/availability"; }
  MqttMessage will() const { return {bridgeTopic(), "offline", true}; }

  // The JSON texts as they go out (for --dry-run and tests).
  static std::string isoTime(int64_t utcMs);
  // A station's state message, its `seq` given.
  static std::string stateJson(uint64_t seq, const module::StationReading& r, int64_t utcMs);

 private:
  struct Station {
    std::string line;
    int station = 0;
    int64_t periodUs = 1'000'000;
    bool online = false;
    std::optional<int64_t> lastGoodUs;
    uint64_t seq = 0;
    std::optional<int64_t> lastPublishUs;
    std::optional<module::StationReading> lastPublished;
    std::optional<StationIdentity> identity;
    std::optional<std::array<uint16_t, 16>> discoveredTypes;  // the discovery that went out
  };
  struct Entry {
    MqttMessage message;
    int mid = -1;  // handed to the client, awaiting its PUBACK
    bool acked = false;
  };
  std::string stationTopic(const Station& s, const char* what) const;
  std::string lineTopic(const std::string& line) const { return config_.prefix + "/" + line + "/availability"; }
  Station* find(const std::string& line, int station);
  void reading(Station& s, const module::StationReading& r, int64_t utcMs);
  bool changed(const Station& s, const module::StationReading& r) const;
  void setOnline(Station& s, bool online);
  void discover(Station& s);
  void undiscover(const Station& s);
  std::vector<std::string> discoveryTopics(const Station& s) const;
  std::string alarmDiscoveryTopic(const Station& s) const;
  // Retained facts (availability, discovery): sent now when connected, and
  // all again at each connect, so the broker always holds the last word.
  void direct(const MqttMessage& m);
  void enqueue(MqttMessage m);
  void pump();
  void republishAll();
  void alarmEvents(const std::string& line, const std::vector<alarms::AlarmEvent>& events);
  void publishAlarmSummary();
  void acknowledge(const std::string& topic, const std::string& payload);
  class Clock final : public alarms::AlarmClock {
   public:
    Clock(modbus::LineClock& c, std::function<int64_t()> utc) : c_(c), utc_(std::move(utc)) {}
    int64_t nowUs() override { return c_.nowUs(); }
    int64_t utcMs() override { return utc_(); }

   private:
    modbus::LineClock& c_;
    std::function<int64_t()> utc_;
  };

  MqttConfig config_;
  MqttClient& client_;
  modbus::LineClock& clock_;
  bool connected_ = false;
  Clock alarmClock_;
  std::map<std::string, std::unique_ptr<alarms::AlarmEngine>> engines_;
  std::map<std::pair<std::string, int>, bool> stationAlarm_;  // what PREFIX/LINE/STATION/alarm says
  std::function<void(const std::string&, const std::string&)> onAlarmEvent_;
  bool alarmSummarySent_ = false;
  std::map<std::pair<std::string, int>, Station> stations_;
  std::map<std::string, bool> lineUp_;
  std::deque<Entry> queue_;
  size_t sentUpTo_ = 0;  // entries before this index are handed to the client
  std::unordered_map<int, uint64_t> inFlight_;  // mid -> entry serial
  uint64_t frontSerial_ = 0;  // serial of queue_.front()
  Stats stats_;
};

}  // namespace serve
