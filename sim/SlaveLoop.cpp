/*
 * Runs the module side of the line: poll waits for bytes, a stop request or the next due time, the
 * parser makes frames of the bytes, the modules handle them, and the answer leaves as timed
 * chunks. One reply at a time is held in pending_, and frames that arrive meanwhile go to
 * waiting_; late replies and echoes sit in late_ and block nothing. What a request changes is
 * committed when its reply is finished, or at once if the reply is late. Line settings, the
 * parser's silence and the state file follow from that commit.
 */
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

// The monotonic clock does not jump when the wall clock is set; the parser's silences and the
// chunk times depend on that. timestampNow() uses the wall clock, for the log only.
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

// Index 0 keeps the seed itself. The multiplier is odd, so with unsigned wrap-around no two 32-bit
// indexes share a seed.
uint32_t memberSeed(uint32_t seed, size_t index) { return seed + static_cast<uint32_t>(index) * 0x9e3779b9u; }

// A single module is a bus of one, with its present station address as its slot.
SlaveLoop::SlaveLoop(Endpoint& endpoint, VirtualModule& module, LoopOptions options)
    : SlaveLoop(endpoint, {BusMember{module.settings().comm.station, &module}}, std::move(options)) {}

// Needs at least one member: at(0) throws on an empty list. The first member's settings are taken
// as those of the line.
SlaveLoop::SlaveLoop(Endpoint& endpoint, std::vector<BusMember> members, LoopOptions options)
    : endpoint_(endpoint), members_(std::move(members)), options_(std::move(options)),
      deviceLine_(members_.at(0).module->settings().comm), rng_(options_.seed ^ 0x9e3779b9u) {
  // The settings found at the start count as saved, so nothing is written until one changes.
  for (const BusMember& m : members_) savedVersions_.push_back(m.module->settingsVersion());
  // A failed pipe is only marked here; run() reports it and returns 1.
  if (pipe2(stopPipe_, O_NONBLOCK | O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  parser_.setSilenceUs(frameSilence());
}

SlaveLoop::~SlaveLoop() {
  for (int fd : stopPipe_)
    if (fd >= 0) ::close(fd);
}

// Makes a single non-blocking write, which a signal handler may do too. run() does not read the
// byte, so the request stays in force, even one made before run() starts.
void SlaveLoop::requestStop() {
  if (stopPipe_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
  }
}

void SlaveLoop::logLine(const std::string& text) {
  if (options_.log) options_.log(timestampNow() + " " + text);
}

std::string SlaveLoop::who(size_t member) const {
  if (members_.size() == 1) return {};
  return "station " + std::to_string(members_[member].module->settings().comm.station) + ": ";
}

// Compares line settings only, not the station address. With a peer to look at, the module must
// match that peer; otherwise it must match deviceLine_, so a member set to 19200 on a 9600 line
// hears nothing.
bool SlaveLoop::hears(const VirtualModule& m, const std::optional<PeerLine>& peer, std::string& why) const {
  const CommSettings& comm = m.settings().comm;
  if (peer) {
    if (lineMatches(*peer, comm)) return true;
    why = "ignored: PC line " + std::to_string(peer->speed) + " bit/s " + (peer->twoStopBits ? "2" : "1") +
          " stop bits parity " + (!peer->parity ? "none" : peer->oddParity ? "odd" : "even") + ", module " +
          describe(comm);
    return false;
  }
  if (comm.speedCode == deviceLine_.speedCode && comm.stopCode == deviceLine_.stopCode &&
      comm.parityCode == deviceLine_.parityCode)
    return true;
  why = "ignored: line " + describe(deviceLine_) + ", module " + describe(comm);
  return false;
}

// One member that is up is enough for the bytes to be parsed.
bool SlaveLoop::allRestarting(int64_t nowMs) const {
  for (const BusMember& m : members_)
    if (!m.module->restarting(nowMs)) return false;
  return true;
}

// The longest of the members' silences: never cuts a frame that one of them
// would hear whole.
int64_t SlaveLoop::frameSilence() const {
  int64_t us = 0;
  for (const BusMember& m : members_) us = std::max(us, frameSilenceUs(m.module->settings().comm));
  return us;
}

// An empty path means there is nothing to save, which counts as success. One module alone uses the
// single-module format; otherwise the entries in otherState are written along with the members,
// because the file is saved as a whole.
bool SlaveLoop::saveState(std::string& error) {
  if (options_.statePath.empty()) return true;
  bool saved = false;
  if (members_.size() == 1 && options_.otherState.empty()) {
    saved = sim::saveState(options_.statePath, members_[0].module->settings(), error);
  } else {
    std::vector<StateEntry> entries = options_.otherState;
    for (const BusMember& m : members_) entries.push_back({m.slot, m.module->settings()});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    saved = saveBusState(options_.statePath, entries, error);
  }
  // Versions are noted only after a successful save, so a failed one is tried again at the next
  // saveIfChanged().
  if (saved)
    for (size_t i = 0; i < members_.size(); ++i) savedVersions_[i] = members_[i].module->settingsVersion();
  return saved;
}

void SlaveLoop::saveIfChanged() {
  bool changed = false;
  for (size_t i = 0; i < members_.size(); ++i) changed |= members_[i].module->settingsVersion() != savedVersions_[i];
  std::string err;
  if (changed && !saveState(err)) logLine("state not saved: " + err);
}

void SlaveLoop::onFrame(const RtuFrame& frame, int64_t now) {
  ++requests_;
  logLine("RX " + Module1::GetHEXString(frame.bytes));
  // pending_ has room for one reply, so a frame that comes while it is taken is kept for run() to
  // process.
  if (pending_) waiting_.push_back(frame);
  else process(frame, now);
}

// Offers the frame to each member that hears the line and collects those that act on it. Reasons
// for ignoring it are logged only if no member acts.
void SlaveLoop::process(const RtuFrame& frame, int64_t now) {
  // Read again for each frame, since the tool can change its line settings between two requests.
  const auto peer = endpoint_.peerLine();
  const bool bus = members_.size() > 1;
  const int station = frame.bytes.empty() ? -1 : frame.bytes[0];
  std::vector<Acted> acted;
  std::vector<std::string> notes;
  for (size_t i = 0; i < members_.size(); ++i) {
    VirtualModule& m = *members_[i].module;
    // On a bus only the modules a request is addressed to say why they ignore it.
    const bool addressed = station == 0 || station == m.settings().comm.station;
    std::string why;
    if (!hears(m, peer, why)) {
      if (!bus || addressed) notes.push_back(who(i) + why);
      continue;
    }
    Outcome o = m.handle(frame.bytes, now / 1000);
    if (o.kind != Outcome::Kind::Ignored) acted.push_back({i, std::move(o)});
    else if (!bus || addressed) notes.push_back(who(i) + o.note);
  }
  if (acted.empty()) {
    // On a bus with nobody at that address no member left a reason, so one line speaks for all.
    if (notes.empty()) notes.push_back("ignored: station " + std::to_string(station));
    for (const std::string& n : notes) logLine(n);
    return;
  }
  // Only one reply can use the line: if stations 3 and 7 both act, the reply of 3 goes out. Both
  // stay in `acted`, so both are committed.
  size_t replier = 0;
  auto stationOf = [&](const Acted& a) { return members_[a.member].module->settings().comm.station; };
  for (size_t i = 1; i < acted.size(); ++i)
    if (stationOf(acted[i]) < stationOf(acted[replier])) replier = i;
  if (acted.size() > 1)
    logLine(std::to_string(acted.size()) + " modules answer station " + std::to_string(station) +
            ", only the reply of station " + std::to_string(stationOf(acted[replier])) + " goes out");
  startReply(frame, std::move(acted), replier, now);
}

void SlaveLoop::startReply(const RtuFrame& frame, std::vector<Acted> acted, size_t replier, int64_t now) {
  const Outcome& o = acted[replier].outcome;
  const int64_t charUs = charTimeUs(members_[acted[replier].member].module->settings().comm);
  const bool byteByByte = options_.pacing && !endpoint_.selfPaced();
  const uint16_t slot = members_[acted[replier].member].slot;
  // A station with its own fault plan also has its own reply count: "every=3" then means each
  // third reply of that station, and the common count does not move.
  const auto own = options_.stationFaults.find(slot);
  ReplyPlan plan = own == options_.stationFaults.end()
                       ? planReply(o.reply, options_.faults, ++replyNo_, rng_, charUs, byteByByte)
                       : planReply(o.reply, own->second, ++stationReplyNo_[slot], rng_, charUs, byteByByte);
  for (const Acted& a : acted)
    if (!a.outcome.note.empty()) logLine(who(a.member) + a.outcome.note);
  if (!plan.faults.empty()) logLine("fault: " + plan.faults);
  // Paced, the request itself took its line time, and the module knows it
  // has ended only after 3.5 character times of silence: the reply starts
  // after both, as on a real line.
  int64_t base = now;
  // 8 request bytes at 9600 8N1 whose first byte came at 0 end at 8 * 1042 = 8336 us even if they
  // arrived in one burst; the silence of 3646 puts the start at 11982.
  if (options_.pacing)
    base = std::max(now, frame.firstByteUs + static_cast<int64_t>(frame.bytes.size()) * charUs) +
           frameSilenceUs(members_[acted[replier].member].module->settings().comm);
  // The timer's ticks are multiples of the clock, so the rounding needs the absolute time. Bytes
  // due within the same tick leave together.
  for (Chunk& c : plan.chunks) c.atUs = adapterReleaseUs(c.atUs + base, options_.latencyTimerMs);
  if (plan.late && !plan.chunks.empty()) {
    // Carried out now; the module goes on hearing while its reply is late.
    commitActed(acted, now);
    // The list of acted members stays empty here, because they have just been committed and must
    // not be a second time.
    late_.push_back(Pending{std::move(plan.chunks), 0, {}});
    return;
  }
  pending_ = Pending{std::move(plan.chunks), 0, std::move(acted)};
  // A reply that is not sent has no chunks; the request still takes effect.
  if (pending_->chunks.empty()) finishReply(now);
}

// Sends everything due by `now` in one go and returns true once the last chunk is done. `ok` turns
// false only on an error that should end the loop.
bool SlaveLoop::writeChunks(Pending& p, int64_t now, bool& ok) {
  std::vector<uint8_t> out;
  while (p.next < p.chunks.size() && p.chunks[p.next].atUs <= now) {
    const auto& b = p.chunks[p.next].bytes;
    out.insert(out.end(), b.begin(), b.end());
    ++p.next;
  }
  // The reply is logged and counted before its last bytes go out: a master
  // that has its answer must find it in the log.
  if (p.next == p.chunks.size() && !p.echo) {
    std::vector<uint8_t> all;
    for (const Chunk& c : p.chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    logLine("TX " + Module1::GetHEXString(all));
    ++replies_;
  }
  size_t done = 0;
  while (done < out.size()) {
    const long n = endpoint_.write(out.data() + done, out.size() - done);
    if (n > 0) {
      // A write may take only part of the bytes; the rest follows in the next turn.
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Nobody reads the line: like a real line, the bytes are lost.
      logLine("line full, " + std::to_string(out.size() - done) + " bytes dropped");
      // p.next has already moved past these chunks, so the dropped bytes are not sent later.
      break;
    }
    logLine(std::string("write failed: ") + std::strerror(errno));
    ok = false;
    return false;
  }
  return p.next == p.chunks.size();
}

bool SlaveLoop::writeDue(int64_t now) {
  bool ok = true;
  // Goes before the pending reply, so an echo due at the same tick precedes the answer. Erasing
  // moves the next entry to place i, so i advances only when nothing was erased.
  for (size_t i = 0; i < late_.size();) {
    if (writeChunks(late_[i], now, ok)) late_.erase(late_.begin() + static_cast<std::ptrdiff_t>(i));
    else ++i;
    if (!ok) return false;
  }
  if (!pending_) return true;
  if (writeChunks(*pending_, now, ok)) finishReply(now);
  return ok;
}

void SlaveLoop::echoBack(const uint8_t* bytes, size_t n, int64_t now) {
  Pending p;
  p.echo = true;
  // Copies the bytes, since run() reuses its buffer for the next read.
  p.chunks.push_back({adapterReleaseUs(now, options_.latencyTimerMs), std::vector<uint8_t>(bytes, bytes + n)});
  late_.push_back(std::move(p));
}

// Needs a pending reply. The list is moved out first because the reset destroys it, and pending_
// is free again before the commit.
void SlaveLoop::finishReply(int64_t now) {
  const std::vector<Acted> acted = std::move(pending_->acted);
  pending_.reset();
  commitActed(acted, now);
}

// Runs after the reply has been written, or for a late reply before it. Settings are compared
// before and after the commit, so the line is touched only by a real change.
void SlaveLoop::commitActed(const std::vector<Acted>& acted, int64_t now) {
  bool restarted = false;
  for (const Acted& a : acted) {
    VirtualModule& m = *members_[a.member].module;
    const std::string name = who(a.member);  // before its address changes
    const CommSettings before = m.settings().comm;
    m.commit(a.outcome, now / 1000);
    const CommSettings after = m.settings().comm;
    if (!(before == after)) {
      // The line follows the first member alone. If another member changes its speed the line
      // stays, and on a device hears() then turns that member down.
      if (a.member == 0) {
        std::string err;
        if (!endpoint_.apply(after, err)) logLine("line not changed: " + err);
        deviceLine_ = after;
      }
      // The longest silence may now be another member's, so it is worked out over all of them.
      parser_.setSilenceUs(frameSilence());
      logLine(name + "now " + describe(after));
    }
    if (a.outcome.restartAfterReply) {
      restarted = true;
      logLine(name + "restarting, new identifier " + std::to_string(m.randomId()));
    }
  }
  // Part of a frame from before the restart must not be joined to bytes that come after it.
  if (restarted) parser_.reset();
  // Once for all members, so a request to several modules writes the file at most once.
  saveIfChanged();
}

// Returns 0 after a stop request and 1 when the line or the poll fails. Each round ends overdue
// frames, starts waiting ones and writes what is due before it works out how long to sleep.
int SlaveLoop::run() {
  if (stopPipe_[0] < 0) {
    logLine("no stop pipe");
    return 1;
  }
  uint8_t buf[512];
  while (true) {
    int64_t now = nowUs();
    // Must come before the sleep: a frame of unknown length is completed by the silence, not by
    // another byte.
    for (const RtuFrame& f : parser_.expire(now)) onFrame(f, now);
    while (!pending_ && !waiting_.empty()) {
      RtuFrame f = std::move(waiting_.front());
      waiting_.pop_front();
      process(f, now);
    }
    if (!writeDue(now)) return 1;

    // The earliest of the parser's silence and the next chunk of each reply or echo; INT64_MAX
    // stands for no limit, and poll then gets no timeout.
    int64_t deadline = INT64_MAX;
    if (auto d = parser_.deadlineUs()) deadline = std::min(deadline, *d);
    if (pending_ && pending_->next < pending_->chunks.size())
      deadline = std::min(deadline, pending_->chunks[pending_->next].atUs);
    if (pending_ && pending_->next == pending_->chunks.size()) deadline = now;
    for (const Pending& p : late_)
      if (p.next < p.chunks.size()) deadline = std::min(deadline, p.chunks[p.next].atUs);
    timespec ts{};
    timespec* tsp = nullptr;
    if (deadline != INT64_MAX) {
      // A time already past gives a wait of zero. 2500000 us becomes 2 s and 500000000 ns.
      const int64_t wait = std::max<int64_t>(0, deadline - now);
      ts.tv_sec = wait / 1000000;
      ts.tv_nsec = (wait % 1000000) * 1000;
      tsp = &ts;
    }
    // A negative descriptor (no TCP client, no listener) is not polled.
    pollfd fds[3] = {{endpoint_.fd(), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}, {endpoint_.listenFd(), POLLIN, 0}};
    const int r = ppoll(fds, 3, tsp, nullptr);
    if (r < 0) {
      // A signal only starts a new round, which works out the times afresh.
      if (errno == EINTR) continue;
      logLine(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    // Looked at before the line, so steady traffic cannot hold up a stop. A reply not yet sent is
    // abandoned.
    if (fds[1].revents) {
      logLine("stopped");
      return 0;
    }
    if (fds[2].revents & POLLIN) {
      std::string note;
      // Bytes left from an earlier client must not become the start of the new one's first frame.
      if (endpoint_.accept(note)) parser_.reset();
      if (!note.empty()) logLine(note);
    }
    if (fds[0].revents & POLLIN) {
      const long n = endpoint_.read(buf, sizeof buf);
      // The poll may have slept, so the arrival time is taken anew.
      now = nowUs();
      if (n > 0) {
        if (options_.echo) {
          // The echo is queued and written before the frame is handled, as it has to come ahead of
          // the answer.
          echoBack(buf, static_cast<size_t>(n), now);
          if (!writeDue(now)) return 1;
        }
        if (allRestarting(now / 1000)) {
          // Forgets a frame begun earlier as well, so its tail cannot complete it after the
          // restart.
          parser_.reset();
          logLine("RX " + Module1::GetHEXString(buf, static_cast<size_t>(n)) + " (restarting, not heard)");
          continue;
        }
        for (const RtuFrame& f : parser_.feed({buf, static_cast<size_t>(n)}, now)) onFrame(f, now);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      std::string note;
      // n == 0 is tested first because errno says nothing after a read that returned 0. An
      // endpoint that waits for another client keeps the loop going; otherwise the run ends below.
      if ((n == 0 || errno == ECONNRESET) && endpoint_.peerClosed(note)) {
        parser_.reset();
        logLine(note);
        continue;
      }
      logLine(n == 0 ? std::string("line closed") : std::string("read failed: ") + std::strerror(errno));
      return 1;
    }
    // Reached only without POLLIN, since that branch leaves the round: bytes still queued at a
    // hang-up are read first.
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      std::string note;
      if (endpoint_.peerClosed(note)) {
        parser_.reset();
        logLine(note);
        continue;
      }
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      logLine("line hung up");
      return 1;
    }
  }
}

}  // namespace sim
