#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "serve/MqttClient.h"
#include "serve/ServeConfig.h"

struct mosquitto;
struct mosquitto_message;

// MqttClient over libmosquitto, with its network thread: connects and
// reconnects by itself (1 s doubling to 30 s), TLS and a password when the
// config gives them.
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

  MqttConfig config_;
  std::string password_;
  Callbacks callbacks_;
  mosquitto* mosq_ = nullptr;
  bool started_ = false;
  std::string error_;
};

}  // namespace serve
