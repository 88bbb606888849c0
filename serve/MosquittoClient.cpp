#include "serve/MosquittoClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace serve {

namespace {

// One library set-up for the process, before the first client.
struct Library {
  Library() { mosquitto_lib_init(); }
  ~Library() { mosquitto_lib_cleanup(); }
};

}  // namespace

MosquittoClient::MosquittoClient(MqttConfig config, std::string password)
    : config_(std::move(config)), password_(std::move(password)) {
  static Library library;
  // A clean session: what was not acknowledged is this side's to send again.
  mosq_ = mosquitto_new(config_.clientId.c_str(), true, this);
  if (!mosq_) return;
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                       config_.protocolVersion == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(mosq_, &MosquittoClient::onConnect);
  mosquitto_disconnect_callback_set(mosq_, &MosquittoClient::onDisconnect);
  mosquitto_publish_callback_set(mosq_, &MosquittoClient::onPublish);
  mosquitto_message_callback_set(mosq_, &MosquittoClient::onMessage);
  mosquitto_log_callback_set(mosq_, &MosquittoClient::onLog);
  mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
  mosquitto_max_inflight_messages_set(mosq_, 0);  // the publisher keeps its own window
}

MosquittoClient::~MosquittoClient() {
  if (!mosq_) return;
  if (started_) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    supervisor_.join();
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
  }
  mosquitto_destroy(mosq_);
}

void MosquittoClient::supervise() {
  using namespace std::chrono_literals;
  std::chrono::seconds delay = 1s;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Asleep while connected; once not, the network thread has `delay` to
    // connect by itself.
    wake_.wait(lock, [this] { return stopping_ || !connected_; });
    if (wake_.wait_for(lock, delay, [this] { return stopping_ || connected_; })) {
      if (connected_) delay = 1s;
      continue;
    }
    lock.unlock();
    mosquitto_loop_stop(mosq_, true);
    const int rc = mosquitto_reconnect_async(mosq_);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_TLS && callbacks_.failed)
      callbacks_.failed(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    mosquitto_loop_start(mosq_);
    lock.lock();
    delay = std::min<std::chrono::seconds>(delay * 2, 30s);
  }
}

bool MosquittoClient::start(const MqttMessage& will) {
  if (!mosq_) {
    error_ = "the MQTT client could not be made";
    return false;
  }
  auto failed = [&](const char* what, int rc) {
    error_ = std::string(what) + ": " + mosquitto_strerror(rc);
    return false;
  };
  int rc = mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(), 1,
                              will.retain);
  if (rc != MOSQ_ERR_SUCCESS) return failed("will", rc);
  if (config_.username) {
    rc = mosquitto_username_pw_set(mosq_, config_.username->c_str(), config_.passwordFile ? password_.c_str() : nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return failed("user name", rc);
  }
  if (config_.tls) {
    const TlsConfig& t = *config_.tls;
    rc = mosquitto_tls_set(mosq_, t.caFile.c_str(), nullptr, t.certFile ? t.certFile->c_str() : nullptr,
                           t.keyFile ? t.keyFile->c_str() : nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return failed("TLS", rc);
  }
  // A broker that is away or cannot be trusted now is tried again by the
  // network thread; the TLS handshake may already have failed in this call,
  // as the library's log said. Only a setting it cannot use ends the start.
  rc = mosquitto_connect_async(mosq_, config_.host.c_str(), config_.port, config_.keepaliveS);
  if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_NOMEM) return failed("connect", rc);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_TLS && callbacks_.failed)
    callbacks_.failed(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
  rc = mosquitto_loop_start(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) return failed("network thread", rc);
  started_ = true;
  supervisor_ = std::thread([this] { supervise(); });
  return true;
}

void MosquittoClient::disconnect() {
  if (!mosq_ || !started_) return;
  // A clean end: the supervisor must not connect again.
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  mosquitto_disconnect(mosq_);
}

int MosquittoClient::publish(const MqttMessage& m) {
  int mid = -1;
  const int rc = mosquitto_publish(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                   m.payload.data(), 1, m.retain);
  return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

bool MosquittoClient::subscribe(const std::string& topic) {
  return mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

void MosquittoClient::onConnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<MosquittoClient*>(self);
  if (rc == 0) {
    {
      std::lock_guard lock(c->mutex_);
      c->connected_ = true;
    }
    c->wake_.notify_all();
  }
  if (rc == 0 && c->callbacks_.connected) c->callbacks_.connected();
  if (rc != 0 && c->callbacks_.refused) c->callbacks_.refused(mosquitto_connack_string(rc));
}

void MosquittoClient::onDisconnect(mosquitto*, void* self, int) {
  auto* c = static_cast<MosquittoClient*>(self);
  {
    std::lock_guard lock(c->mutex_);
    c->connected_ = false;
  }
  c->wake_.notify_all();
  if (c->callbacks_.disconnected) c->callbacks_.disconnected();
}

void MosquittoClient::onPublish(mosquitto*, void* self, int mid) {
  auto* c = static_cast<MosquittoClient*>(self);
  if (c->callbacks_.published) c->callbacks_.published(mid);
}

// The library's errors are how a failed connection shows (a TLS handshake,
// a certificate not trusted); its other words are left out.
void MosquittoClient::onLog(mosquitto*, void* self, int level, const char* text) {
  auto* c = static_cast<MosquittoClient*>(self);
  if (level == MOSQ_LOG_ERR && text && c->callbacks_.failed) c->callbacks_.failed(text);
}

void MosquittoClient::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* c = static_cast<MosquittoClient*>(self);
  if (!c->callbacks_.message || !m->topic) return;
  c->callbacks_.message(m->topic, std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)));
}

}  // namespace serve
