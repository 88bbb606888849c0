/*
 * Decides which faults strike a reply and cuts the reply into timed chunks, parses the texts for
 * faults and moving channels, and works out what a moved channel measures. planReply asks the When
 * conditions in a fixed order, with the reply's number and the caller's random generator, and
 * gives chunk times relative to the reply's start. adapterReleaseUs works on absolute times, so
 * the start has to be added before it is called. The generator is the only state that carries over
 * from one call to the next.
 */
#include "sim/Faults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "codec/TextNumbers.h"

namespace sim {

// Only Chance draws from the generator. Every with 3 strikes replies 3, 6, 9; a chance of 1
// strikes each reply, since the draw stays below 1.
bool When::fires(uint64_t replyNo, std::mt19937& rng) const {
  switch (kind) {
    case Kind::Never: return false;
    case Kind::Always: return true;
    case Kind::Every: return every > 0 && replyNo % every == 0;
    case Kind::Chance: return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < chance;
  }
  return false;
}

std::optional<When> When::parse(std::string_view t) {
  When w;
  if (t == "always") {
    w.kind = Kind::Always;
    return w;
  }
  if (t.starts_with("every=")) {
    t.remove_prefix(6);
    // The lower limit of 1 keeps zero away from the modulo in fires(), the upper one makes the
    // cast below exact.
    const auto n = TextNumbers::parseInteger(t, 1, UINT32_MAX);
    if (!n) return std::nullopt;
    w.kind = Kind::Every;
    w.every = static_cast<uint32_t>(*n);
    return w;
  }
  if (t.starts_with("p=")) {
    std::string s(t.substr(2));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double x = std::strtod(s.c_str(), &end);
    // The number must use up the whole text, so "p=0.5x" fails. The negated range test also
    // refuses NaN, for which each comparison is false.
    if (end != s.c_str() + s.size() || !(x > 0.0 && x <= 1.0)) return std::nullopt;
    w.kind = Kind::Chance;
    w.chance = x;
    return w;
  }
  return std::nullopt;
}

std::string When::describe() const {
  switch (kind) {
    case Kind::Never: return "never";
    case Kind::Always: return "always";
    case Kind::Every: return "every " + std::to_string(every);
    case Kind::Chance: return "p=" + std::to_string(chance);
  }
  return "?";
}

ReplyPlan planReply(const std::vector<uint8_t>& reply, const FaultPlan& plan, uint64_t replyNo,
                    std::mt19937& rng, int64_t charUs, bool pacing) {
  ReplyPlan out;
  auto note = [&](const std::string& s) {
    if (!out.faults.empty()) out.faults += ", ";
    out.faults += s;
  };
  // Returns before the other faults are asked, so they neither draw random numbers nor appear in
  // the log text.
  if (plan.noAnswer.fires(replyNo, rng)) {
    note("no answer");
    return out;
  }
  std::vector<uint8_t> body = reply;
  // The plain condition stands before fires(), here and below, so a fault that cannot strike uses
  // up no random number.
  if (body.size() >= 2 && plan.badCrc.fires(replyNo, rng)) {
    body.back() ^= 0xFF;
    note("bad CRC");
  }
  size_t garbage = 0;
  if (plan.garbageBytes > 0 && plan.garbage.fires(replyNo, rng)) {
    std::vector<uint8_t> g(static_cast<size_t>(plan.garbageBytes));
    for (auto& b : g) b = static_cast<uint8_t>(rng() & 0xFF);
    body.insert(body.begin(), g.begin(), g.end());
    garbage = g.size();
    note(std::to_string(garbage) + " garbage bytes");
  }
  // Split the reply proper (not the garbage) in two halves.
  size_t splitAt = body.size();
  if (reply.size() >= 2 && plan.split.fires(replyNo, rng)) {
    // With 4 garbage bytes and an 8-byte reply the cut is at 4 + 4 = 8 of 12 bytes. An odd reply
    // has the shorter half first: 7 bytes split into 3 and 4.
    splitAt = garbage + reply.size() / 2;
    note("split, " + std::to_string(plan.splitGapMs) + " ms gap");
  }
  int64_t start = 0;
  if (plan.delayMs > 0 && plan.delay.fires(replyNo, rng)) {
    start = int64_t{plan.delayMs} * 1000;
    note("delay " + std::to_string(plan.delayMs) + " ms");
  }
  if (plan.lateMs > 0 && plan.late.fires(replyNo, rng)) {
    // Adds to a delay that struck as well: 100 ms of delay and 200 ms late start the reply at
    // 300000 us.
    start += int64_t{plan.lateMs} * 1000;
    out.late = true;
    note("late " + std::to_string(plan.lateMs) + " ms");
  }
  const int64_t gapUs = int64_t{plan.splitGapMs} * 1000;
  if (pacing && charUs > 0) {
    for (size_t i = 0; i < body.size(); ++i) {
      // At 1042 us a character, byte 0 is due at 1042. With a split at 4 and a 50 ms gap, byte 4
      // is due at 5 * 1042 + 50000 = 55210.
      const int64_t at = start + static_cast<int64_t>(i + 1) * charUs + (i >= splitAt ? gapUs : 0);
      out.chunks.push_back({at, {body[i]}});
    }
  } else {
    // Without a split splitAt is the full size, so this chunk takes everything and no second one
    // follows.
    out.chunks.push_back({start, {body.begin(), body.begin() + static_cast<std::ptrdiff_t>(splitAt)}});
    if (splitAt < body.size())
      out.chunks.push_back({start + gapUs, {body.begin() + static_cast<std::ptrdiff_t>(splitAt), body.end()}});
  }
  return out;
}

namespace {

// A decimal number lo..hi; "1e3" and "inf" are no numbers here.
std::optional<double> decimal(std::string_view t, double lo, double hi) {
  if (t.empty() || t.find_first_not_of("+-.0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes a leading minus but no plus.
  if (t.front() == '+') t.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Parsing stops at a second point, so "1.2.3" fails the test for the end.
  if (ec != std::errc() || end != t.data() + t.size() || !(v >= lo && v <= hi)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ChannelRamp> parseRamp(std::string_view t) {
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto ch = TextNumbers::parseInteger(t.substr(0, colon), 1, 16);
  const auto rate = decimal(t.substr(colon + 1), -1000, 1000);
  if (!ch || !rate) return std::nullopt;
  // "3:-1.5" gives channel 2 and -1.5 degrees a minute.
  return ChannelRamp{static_cast<int>(*ch - 1), *rate};
}

std::optional<ChannelStep> parseStep(std::string_view t) {
  const auto first = t.find(':');
  // A missing first colon is passed on as npos, so one test covers both colons.
  const auto second = first == std::string_view::npos ? first : t.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto ch = TextNumbers::parseInteger(t.substr(0, first), 1, 16);
  const auto deg = decimal(t.substr(first + 1, second - first - 1), -3000, 3000);
  const auto at = decimal(t.substr(second + 1), 0, 1e6);
  if (!ch || !deg || !at) return std::nullopt;
  const double tenths = *deg * 10;
  // The tolerance allows for tenths that binary fractions cannot hold exactly. "2:85.5:30" gives
  // channel 1, 855 tenths, 30000 ms; 85.55 is refused.
  if (std::abs(tenths - std::nearbyint(tenths)) > 1e-6) return std::nullopt;  // one decimal at most
  return ChannelStep{static_cast<int>(*ch - 1), static_cast<int32_t>(std::lround(tenths)),
                     static_cast<int64_t>(std::llround(*at * 1000))};
}

int32_t movedTenths(int channel, int32_t unmoved, int64_t sinceStartMs, const std::vector<ChannelRamp>& ramps,
                    const std::vector<ChannelStep>& steps) {
  double base = unmoved;
  int64_t fromMs = 0;
  // Finds the latest step already due, whatever the order of the list; of two at the same time the
  // one further back in the list wins.
  for (const ChannelStep& s : steps)
    if (s.channel == channel && s.atMs <= sinceStartMs && s.atMs >= fromMs) {
      base = s.tenths;
      fromMs = s.atMs;
    }
  // Several ramps on one channel add up. After a step to 500 tenths at 60000 ms, 6 degrees a
  // minute gives 500 + 30 = 530 at 90000 ms.
  for (const ChannelRamp& r : ramps)
    if (r.channel == channel) base += r.perMinute * 10.0 * static_cast<double>(sinceStartMs - fromMs) / 60000.0;
  // The clamp keeps the rounded value within int32_t.
  return static_cast<int32_t>(std::lround(std::clamp(base, -1e9, 1e9)));
}

int64_t adapterReleaseUs(int64_t dueUs, int timerMs) {
  if (timerMs <= 0) return dueUs;
  const int64_t tick = int64_t{timerMs} * 1000;
  const int64_t q = dueUs / tick, r = dueUs % tick;
  // Rounds up to a tick: with a 16 ms timer 20000 becomes 32000, and 32000 stays. Division
  // truncates towards zero, which for a negative time is already up: -20000 becomes -16000.
  return (r == 0 ? q : (dueUs > 0 ? q + 1 : q)) * tick;
}

}  // namespace sim
