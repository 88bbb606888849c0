/*
 * Counts what happens on a line and summarises its round-trip times in fixed memory. Each time
 * goes into a logarithmic histogram, so percentiles come out within about one percent without
 * keeping the samples, while min, max and sum are exact. Statistics of several lines can be merged
 * bucket by bucket, and summary() turns the totals into one line of text.
 */
#include "modbus/LinkStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace modbus {

namespace {

// Bucket i holds times in [1.01^i, 1.01^(i+1)) us; bucket 0 also holds 0.
int bucketOf(int64_t us, int buckets) {
  if (us <= 1) return 0;
  // The logarithm to base 1.01: 1000 us gives 694.2, so bucket 694. Times past the last bucket are
  // counted in it.
  const int i = static_cast<int>(std::log(static_cast<double>(us)) / std::log(1.01));
  return i < buckets ? i : buckets - 1;
}

}  // namespace

void RoundTrips::add(int64_t us) {
  if (us < 0) us = 0;
  // An empty count means min_ and max_ hold no sample yet, so the first time sets both.
  if (count_ == 0 || us < min_) min_ = us;
  if (count_ == 0 || us > max_) max_ = us;
  sum_ += us;
  ++count_;
  ++buckets_[static_cast<size_t>(bucketOf(us, kBuckets))];
}

void RoundTrips::add(const RoundTrips& other) {
  // An empty `other` has no real min_ or max_, and merging them would spoil those here.
  if (other.count_ == 0) return;
  if (count_ == 0 || other.min_ < min_) min_ = other.min_;
  if (count_ == 0 || other.max_ > max_) max_ = other.max_;
  sum_ += other.sum_;
  count_ += other.count_;
  for (size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
}

// Adds field by field, so a new counter in LinkStats must also be added here or it is lost in
// merged totals.
void accumulate(LinkStats& into, const LinkStats& from) {
  into.requests += from.requests;
  into.replies += from.replies;
  into.timeouts += from.timeouts;
  into.crcErrors += from.crcErrors;
  into.exceptions += from.exceptions;
  into.badFrames += from.badFrames;
  into.portErrors += from.portErrors;
  into.retries += from.retries;
  into.lateReplies += from.lateReplies;
  into.wrongTransactions += from.wrongTransactions;
  into.lineNeverSilent += from.lineNeverSilent;
  into.roundTrip.add(from.roundTrip);
}

int64_t RoundTrips::percentileUs(double q) const {
  if (count_ == 0) return 0;
  // Nearest rank: the smallest time that at least q of the samples do not exceed.
  const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_))));
  // Walks up from the fastest bucket until `rank` samples are covered. With 10 samples and q =
  // 0.95 the rank is ceil(9.5) = 10, the slowest one.
  uint64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += buckets_[static_cast<size_t>(i)];
    if (seen >= rank) {
      // The bucket's middle, kept within what was seen.
      const double mid = std::pow(1.01, i + 0.5);
      const auto v = static_cast<int64_t>(std::llround(mid));
      // The middle of a bucket may be a time that never occurred: for samples all of 1000 us it is
      // 1003, and the clamp brings it back to 1000.
      return std::clamp(v, min_, max_);
    }
  }
  return max_;
}

std::string summary(const LinkStats& s) {
  char rt[160] = "";
  if (s.roundTrip.count() > 0)
    std::snprintf(rt, sizeof rt, ", round trip ms min %.1f mean %.1f p95 %.1f max %.1f",
                  s.roundTrip.minUs() / 1000.0, s.roundTrip.meanUs() / 1000.0, s.roundTrip.p95Us() / 1000.0,
                  s.roundTrip.maxUs() / 1000.0);
  // Only a Modbus TCP line can have them: not shown while there are none.
  char tids[64] = "";
  if (s.wrongTransactions > 0)
    std::snprintf(tids, sizeof tids, ", wrong transaction ids %llu", static_cast<unsigned long long>(s.wrongTransactions));
  // Only a flooded line has them.
  char busy[64] = "";
  if (s.lineNeverSilent > 0)
    std::snprintf(busy, sizeof busy, ", line never silent %llu", static_cast<unsigned long long>(s.lineNeverSilent));
  char out[544];
  // The optional parts are empty strings when there is nothing to report, and each brings its own
  // leading comma, so the line reads well without them. snprintf cuts off text that would not fit.
  std::snprintf(out, sizeof out,
                "requests %llu, replies %llu, time-outs %llu, CRC errors %llu, exceptions %llu, bad frames %llu, "
                "port errors %llu, retries %llu, late replies %llu%s%s%s",
                static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.replies),
                static_cast<unsigned long long>(s.timeouts), static_cast<unsigned long long>(s.crcErrors),
                static_cast<unsigned long long>(s.exceptions), static_cast<unsigned long long>(s.badFrames),
                static_cast<unsigned long long>(s.portErrors), static_cast<unsigned long long>(s.retries),
                static_cast<unsigned long long>(s.lateReplies), tids, busy, rt);
  return out;
}

}  // namespace modbus
