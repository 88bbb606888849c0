#include "sim/SlaveLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/Module1.h"
#include "sim/StateFile.h"

namespace sim {

int64_t SlaveLoop::nowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

std::string timestampNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                ts.tv_nsec / 1000000);
  return buf;
}

SlaveLoop::SlaveLoop(Endpoint& endpoint, VirtualModule& module, LoopOptions options)
    : endpoint_(endpoint), module_(module), options_(std::move(options)), rng_(options_.seed ^ 0x9e3779b9u),
      savedVersion_(module.settingsVersion()) {
  if (pipe2(stopPipe_, O_NONBLOCK | O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  parser_.setSilenceUs(frameSilenceUs(module_.settings().comm));
}

SlaveLoop::~SlaveLoop() {
  for (int fd : stopPipe_)
    if (fd >= 0) ::close(fd);
}

void SlaveLoop::requestStop() {
  if (stopPipe_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
  }
}

void SlaveLoop::logLine(const std::string& text) {
  if (options_.log) options_.log(timestampNow() + " " + text);
}

void SlaveLoop::saveIfChanged() {
  if (options_.statePath.empty() || module_.settingsVersion() == savedVersion_) return;
  std::string err;
  if (saveState(options_.statePath, module_.settings(), err)) savedVersion_ = module_.settingsVersion();
  else logLine("state not saved: " + err);
}

void SlaveLoop::onFrame(const RtuFrame& frame, int64_t now) {
  ++requests_;
  logLine("RX " + Module1::GetHEXString(frame.bytes));
  if (pending_) waiting_.push_back(frame);
  else process(frame, now);
}

void SlaveLoop::process(const RtuFrame& frame, int64_t now) {
  const CommSettings comm = module_.settings().comm;
  if (auto peer = endpoint_.peerLine(); peer && !lineMatches(*peer, comm)) {
    logLine("ignored: PC line " + std::to_string(peer->speed) + " bit/s " +
            (peer->twoStopBits ? "2" : "1") + " stop bits, module " + describe(comm));
    return;
  }
  Outcome o = module_.handle(frame.bytes, now / 1000);
  if (o.kind == Outcome::Kind::Ignored) {
    logLine(o.note);
    return;
  }
  startReply(frame, std::move(o), now);
}

void SlaveLoop::startReply(const RtuFrame& frame, Outcome o, int64_t now) {
  const int64_t charUs = charTimeUs(module_.settings().comm);
  const bool byteByByte = options_.pacing && !endpoint_.selfPaced();
  ReplyPlan plan = planReply(o.reply, options_.faults, ++replyNo_, rng_, charUs, byteByByte);
  if (!o.note.empty()) logLine(o.note);
  if (!plan.faults.empty()) logLine("fault: " + plan.faults);
  // Paced, the request itself took its line time: the reply starts after it.
  int64_t base = now;
  if (options_.pacing)
    base = std::max(now, frame.firstByteUs + static_cast<int64_t>(frame.bytes.size()) * charUs);
  for (Chunk& c : plan.chunks) c.atUs += base;
  pending_ = Pending{std::move(plan.chunks), 0, std::move(o)};
  if (pending_->chunks.empty()) finishReply(now);
}

bool SlaveLoop::writeDue(int64_t now) {
  if (!pending_) return true;
  Pending& p = *pending_;
  std::vector<uint8_t> out;
  while (p.next < p.chunks.size() && p.chunks[p.next].atUs <= now) {
    const auto& b = p.chunks[p.next].bytes;
    out.insert(out.end(), b.begin(), b.end());
    ++p.next;
  }
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(endpoint_.fd(), out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Nobody reads the line: like a real line, the bytes are lost.
      logLine("line full, " + std::to_string(out.size() - done) + " bytes dropped");
      break;
    }
    logLine(std::string("write failed: ") + std::strerror(errno));
    return false;
  }
  if (p.next == p.chunks.size()) {
    std::vector<uint8_t> all;
    for (const Chunk& c : p.chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    logLine("TX " + Module1::GetHEXString(all));
    ++replies_;
    finishReply(now);
  }
  return true;
}

void SlaveLoop::finishReply(int64_t now) {
  const Outcome o = std::move(pending_->outcome);
  pending_.reset();
  const CommSettings before = module_.settings().comm;
  module_.commit(o, now / 1000);
  const CommSettings after = module_.settings().comm;
  if (!(before == after)) {
    std::string err;
    if (!endpoint_.apply(after, err)) logLine("line not changed: " + err);
    parser_.setSilenceUs(frameSilenceUs(after));
    logLine("now " + describe(after));
  }
  if (o.restartAfterReply) {
    parser_.reset();
    logLine("restarting, new identifier " + std::to_string(module_.randomId()));
  }
  saveIfChanged();
}

int SlaveLoop::run() {
  if (stopPipe_[0] < 0) {
    logLine("no stop pipe");
    return 1;
  }
  uint8_t buf[512];
  while (true) {
    int64_t now = nowUs();
    for (const RtuFrame& f : parser_.expire(now)) onFrame(f, now);
    while (!pending_ && !waiting_.empty()) {
      RtuFrame f = std::move(waiting_.front());
      waiting_.pop_front();
      process(f, now);
    }
    if (!writeDue(now)) return 1;

    int64_t deadline = INT64_MAX;
    if (auto d = parser_.deadlineUs()) deadline = std::min(deadline, *d);
    if (pending_ && pending_->next < pending_->chunks.size())
      deadline = std::min(deadline, pending_->chunks[pending_->next].atUs);
    if (pending_ && pending_->next == pending_->chunks.size()) deadline = now;
    timespec ts{};
    timespec* tsp = nullptr;
    if (deadline != INT64_MAX) {
      const int64_t wait = std::max<int64_t>(0, deadline - now);
      ts.tv_sec = wait / 1000000;
      ts.tv_nsec = (wait % 1000000) * 1000;
      tsp = &ts;
    }
    pollfd fds[2] = {{endpoint_.fd(), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    const int r = ppoll(fds, 2, tsp, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      logLine(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    if (fds[1].revents) {
      logLine("stopped");
      return 0;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(endpoint_.fd(), buf, sizeof buf);
      now = nowUs();
      if (n > 0) {
        if (module_.restarting(now / 1000)) {
          parser_.reset();
          logLine("RX " + Module1::GetHEXString(buf, static_cast<size_t>(n)) + " (restarting, not heard)");
          continue;
        }
        for (const RtuFrame& f : parser_.feed({buf, static_cast<size_t>(n)}, now)) onFrame(f, now);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      logLine(n == 0 ? std::string("line closed") : std::string("read failed: ") + std::strerror(errno));
      return 1;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      logLine("line hung up");
      return 1;
    }
  }
}

}  // namespace sim
