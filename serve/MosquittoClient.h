#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serve/MqttClient.h"
#include "serve/ServeConfig.h"

struct mosquitto;
struct mosquitto_message;

// MqttClient over libmosquitto, with its network thread: connects and
// reconnects by itself (1 s doubling to 30 s), TLS and a password when the
// config gives them. The library's thread gives up for good after some
// failures (a first connect refused, a TLS handshake that failed); a
// supervisor starts it over, with the same back-off, until a connection
// is made.
namespace serve {

class MosquittoClient final : public MqttClient {
 public:
  // `password` from the config's password_file; never logged.
  MosquittoClient(MqttConfig config, std::string password);
  ~MosquittoClient() override;
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  void setCallbacks(Callbacks callbacks) override { callbacks_ = std::move(callbacks); }
  bool start(const MqttMessage& will) override;
  void disconnect() override;
  int publish(const MqttMessage& m) override;
  bool subscribe(const std::string& topic) override;
  // Why start() failed.
  const std::string& error() const { return error_; }

 private:
  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onPublish(mosquitto*, void* self, int mid);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* m);
  static void onLog(mosquitto*, void* self, int level, const char* text);
  void supervise();

  MqttConfig config_;
  std::string password_;
  Callbacks callbacks_;
  mosquitto* mosq_ = nullptr;
  bool started_ = false;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool connected_ = false;  // under mutex_
  bool stopping_ = false;   // under mutex_
  std::thread supervisor_;
};

}  // namespace serve
