// One direction of an emulated link: for each IP packet, decides whether it
// is dropped (rate-queue overflow, random or bursty loss) and when it leaves.
// Pure logic: the caller passes the time and owns the packet bytes.
#pragma once

#include <cstdint>
#include <random>

namespace linkem {

using Nanos = int64_t;  // monotonic clock, nanoseconds
inline constexpr Nanos kMs = 1'000'000;

// Two-state bursty loss: the link is in a good or a bad state; each packet
// is lost with the state's loss probability, then the state may change.
// Mean loss = (p_bg * loss_good + p_gb * loss_bad) / (p_gb + p_bg);
// mean length of a bad spell = 1 / p_bg packets.
struct GilbertElliott {
  bool enabled = false;
  double p_gb = 0;  // good -> bad, per packet
  double p_bg = 1;  // bad -> good, per packet
  double loss_good = 0;
  double loss_bad = 1;
};

struct DirectionConfig {
  double rate_bps = 0;           // IP bytes * 8 per second; 0: no cap, no queue
  Nanos queue_depth = 50 * kMs;  // a packet that would wait longer is tail-dropped
  Nanos delay = 0;               // fixed one-way propagation delay
  Nanos jitter = 0;              // extra delay uniform in [-jitter, +jitter]; order kept
  // Smooth delay variation: an extra delay that moves in straight lines
  // between points drawn uniform in [-walk, +walk], one every walk_period
  // (order kept), as a path whose delay drifts rather than jumps.
  Nanos walk = 0;
  Nanos walk_period = 1000 * kMs;
  // A spell during which every packet is lost: it starts outage_at after the
  // first packet and lasts outage_for (0: none). Counted as loss.
  Nanos outage_at = 0;
  Nanos outage_for = 0;
  double loss = 0;  // independent loss probability per packet, 0..1
  GilbertElliott ge;
  double reorder = 0;       // probability that a packet is held back ...
  Nanos reorder_gap = kMs;  // ... by this much, so later packets overtake it
};

enum class Verdict : uint8_t { kForward, kQueueDrop, kLoss, kBurstLoss };

struct Decision {
  Verdict verdict = Verdict::kForward;
  Nanos release = 0;       // when to hand the packet on (kForward only)
  bool reordered = false;  // held back by reorder_gap
};

class LinkModel {
 public:
  // The same seed gives the same decisions for the same arrivals.
  LinkModel(const DirectionConfig& config, uint64_t seed);

  // Decides the fate of a packet of `bytes` IP bytes arriving at `arrival`.
  // REQUIRES: arrivals do not go back in time between calls.
  // Packets that are not reordered leave in arrival order; the rate queue
  // serialises packets at rate_bps and a lost packet still used its slot
  // (loss happens on the wire, after the bottleneck).
  Decision Admit(Nanos arrival, uint32_t bytes);

  const DirectionConfig& config() const { return config_; }

 private:
  bool chance(double p) { return p > 0 && unit_(rng_) < p; }
  // The smooth extra delay at `t` (walk > 0), from its own generator so that
  // the loss decisions stay those of the same seed without it.
  Nanos walkAt(Nanos t);

  DirectionConfig config_;
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  Nanos busy_until_ = 0;   // when the rate queue finishes its last packet
  Nanos order_floor_ = 0;  // release of the last in-order packet
  bool ge_bad_ = false;
  Nanos first_arrival_ = -1;
  std::mt19937_64 walk_rng_;
  int64_t walk_segment_ = -1;  // index of the segment [walk_from_, walk_to_]
  Nanos walk_from_ = 0;
  Nanos walk_to_ = 0;
};

}  // namespace linkem
