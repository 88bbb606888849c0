#pragma once
#include <map>
#include <memory>
#include <string>

#include "alarm/AlarmRules.h"
#include "serve/LineEvent.h"
#include "serve/ServeConfig.h"

// The running service: its lines, the Modbus TCP servers over them, the
// MQTT publisher on its thread, the history writer and --on-event, started,
// reloaded and stopped as a whole. app/serve_main.cpp holds the start-up,
// the signals and systemd's notifications around it.
namespace serve {

// One line on stderr, for the journal: "qv64k-serve: ...".
void say(const std::string& line);
int64_t utcNowMs();
// What the journal says of a line's fall and return; empty for other events.
std::string eventText(const LineEvent& e);
// The alarm rules of each line that names a file; false (said) when one
// cannot be read.
bool readAlarmRules(const ServeConfig& c, std::map<std::string, alarms::AlarmRules>& out);
// "a b  c" as {"a", "b", "c"}: a command's words at blanks, no quoting.
std::vector<std::string> words(const std::string& text);

class Service {
 public:
  // `onEvent`: --on-event's command, empty for none.
  Service(std::string path, ServeConfig config, std::string onEvent);
  ~Service();  // stop()
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // History, MQTT, the lines, Modbus TCP; false (said) when one cannot start.
  bool start();
  // SIGHUP: the config read again; lines added, removed or changed, the
  // others untouched. A config with an error is said and the running one stays.
  void reload();
  // SIGTERM: offline published, everything ended. Safe to call twice.
  void stop();
  // Whether the publisher's thread went round lately (true without MQTT).
  bool alive() const;
  size_t lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace serve
