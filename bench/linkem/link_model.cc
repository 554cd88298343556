// Rate queue, wire loss, delay with jitter, then reordering, in that order.
#include "bench/linkem/link_model.h"

#include <algorithm>
#include <cmath>

namespace linkem {

// Turns each arrival time and size into a drop or a release time. Admit carries the queue's end,
// the loss state and the last in-order release from packet to packet, so its calls must follow
// arrival order. Outage and walk are timed from the first arrival.
LinkModel::LinkModel(const DirectionConfig& config, uint64_t seed)
    : config_(config), rng_(seed), walk_rng_(seed ^ 0x5bd1e9955bd1e995ULL) {}

// With points +2 ms and -4 ms, a quarter into the period gives 2 + 0.25 * -6 = 0.5 ms.
Nanos LinkModel::walkAt(Nanos t) {
  const Nanos period = std::max<Nanos>(config_.walk_period, 1);
  const int64_t k = (t - first_arrival_) / period;
  auto draw = [&] { return static_cast<Nanos>(std::llround((unit_(walk_rng_) * 2 - 1) * config_.walk)); };
  if (walk_segment_ < 0) {
    walk_from_ = draw();
    walk_to_ = draw();
    walk_segment_ = 0;
  }
  // Points of idle periods are drawn too, so the path depends on elapsed time, not on packet
  // count.
  while (walk_segment_ < k) {
    walk_from_ = walk_to_;
    walk_to_ = draw();
    ++walk_segment_;
  }
  const double f = static_cast<double>((t - first_arrival_) % period) / static_cast<double>(period);
  return walk_from_ + static_cast<Nanos>(std::llround(f * static_cast<double>(walk_to_ - walk_from_)));
}

Decision LinkModel::Admit(Nanos arrival, uint32_t bytes) {
  Decision d;
  if (first_arrival_ < 0) first_arrival_ = arrival;
  if (config_.outage_for > 0 && arrival - first_arrival_ >= config_.outage_at &&
      arrival - first_arrival_ < config_.outage_at + config_.outage_for) {
    d.verdict = Verdict::kLoss;
    return d;
  }
  Nanos departed = arrival;
  if (config_.rate_bps > 0) {
    Nanos start = std::max(arrival, busy_until_);
    // A refused packet leaves busy_until_ alone and takes no link time.
    if (start - arrival > config_.queue_depth) {
      d.verdict = Verdict::kQueueDrop;
      return d;
    }
    // 1500 bytes at 12 Mbit/s take 1 ms.
    auto serialise = static_cast<Nanos>(std::llround(bytes * 8.0 * 1e9 / config_.rate_bps));
    busy_until_ = start + serialise;
    departed = busy_until_;
  }

  if (chance(config_.loss)) {
    d.verdict = Verdict::kLoss;
    return d;
  }
  if (config_.ge.enabled) {
    bool lost = chance(ge_bad_ ? config_.ge.loss_bad : config_.ge.loss_good);
    ge_bad_ = ge_bad_ ? !chance(config_.ge.p_bg) : chance(config_.ge.p_gb);
    if (lost) {
      d.verdict = Verdict::kBurstLoss;
      return d;
    }
  }

  Nanos release = departed + config_.delay;
  if (config_.jitter > 0) {
    auto j = static_cast<Nanos>(std::llround((unit_(rng_) * 2 - 1) * config_.jitter));
    // Negative jitter may cancel the delay but never precede departure.
    release = std::max(departed, release + j);
  }
  if (config_.walk > 0) release = std::max(departed, release + walkAt(arrival));
  release = std::max(release, order_floor_);
  // Saved before the reorder gap is added; otherwise later packets would be held behind this one
  // and could not overtake it.
  order_floor_ = release;
  if (chance(config_.reorder)) {
    release += config_.reorder_gap;
    d.reordered = true;
  }
  d.release = release;
  return d;
}

}  // namespace linkem
