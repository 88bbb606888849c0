#pragma once
#include <functional>
#include <string>

// The MQTT client as the publisher sees it: QoS 1 publishes, one
// subscription, a will. Production is libmosquitto (MosquittoClient); unit
// tests use a fake, so that the publisher's rules run without a broker.
namespace serve {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  bool operator==(const MqttMessage&) const = default;
};

class MqttClient {
 public:
  // May be called on the client's own thread: the receiver hands them on.
  struct Callbacks {
    std::function<void()> connected;
    std::function<void()> disconnected;
    std::function<void(int mid)> published;  // the broker has it (PUBACK)
    std::function<void(const std::string& topic, const std::string& payload)> message;
    std::function<void(const std::string& why)> refused;  // the broker said no (a bad password)
    // No connection could be made: nobody listens there, its certificate is
    // not trusted. Tried again all the same.
    std::function<void(const std::string& why)> failed;
  };
  virtual ~MqttClient() = default;
  virtual void setCallbacks(Callbacks callbacks) = 0;
  // Connects with `will`, and again with back-off whenever the link drops,
  // until disconnect(). False when it cannot even start (a bad setting).
  virtual bool start(const MqttMessage& will) = 0;
  // A clean DISCONNECT: the will is not sent.
  virtual void disconnect() = 0;
  // QoS 1. The message id, or -1 when it cannot go now (not connected). A
  // message handed over and not yet acknowledged when the link drops is
  // sent again by the client after it reconnects.
  virtual int publish(const MqttMessage& m) = 0;
  virtual bool subscribe(const std::string& topic) = 0;
};

}  // namespace serve
