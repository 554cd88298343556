// Moves IP packets between two TUN devices through one LinkModel per
// direction: a reader thread judges each packet as it arrives, a writer
// thread hands it on at its release time. Counts the emulated drops apart
// from its own (buffers or queues exhausted, write failures, lateness).
// A packet may leave up to Tuning::early before its time (the writer's
// wake-up granularity), never later unless the emulator falls behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/linkem/link_model.h"
#include "bench/linkem/tun.h"
#include "platform/base/result.h"

namespace linkem {

struct DirectionStats {
  // Read from the source device.
  uint64_t packets_in = 0, bytes_in = 0;
  // Emulated: what the configured link does.
  uint64_t queue_drops = 0;  // rate queue longer than its depth
  uint64_t loss_drops = 0;   // random loss
  uint64_t burst_drops = 0;  // Gilbert-Elliott loss
  uint64_t reordered = 0;
  // Written to the destination device.
  uint64_t packets_out = 0, bytes_out = 0;
  // The emulator's own shortcomings; all zero when it kept up.
  uint64_t own_drops = 0;     // no free buffer, or a write refused
  uint64_t kernel_drops = 0;  // source device queue overflowed (not read in time)
  uint64_t late = 0;          // handed on later than the late threshold
  uint64_t max_late_ns = 0;
  uint64_t pending_at_stop = 0;  // still delayed when the emulator stopped

  // One line of key=value pairs, prefixed by `name`.
  std::string Line(const std::string& name) const;
};

struct Tuning {
  Nanos late_threshold = kMs;  // a packet handed on later than this counts as late
  Nanos early = 100'000;       // hand on what is due within this; sleep no shorter
  uint32_t slots = 0;          // packet buffers per direction; 0: SlotsFor(config)
  int realtime_priority = 10;  // SCHED_FIFO priority of the four threads; 0: normal
};

class Forwarder {
 public:
  // Both devices must stay open while the forwarder runs.
  Forwarder(Tun& a, Tun& b, const DirectionConfig& a2b, const DirectionConfig& b2a, uint64_t seed,
            const Tuning& tuning);
  ~Forwarder();  // stops if still running

  // Starts the four threads. Fails with kIo when an eventfd cannot be made.
  // A refused real-time priority is not a failure: see realtime().
  [[nodiscard]] platform::Status Start();
  // Whether the threads run with the asked real-time priority. A link that
  // shares the CPUs with its endpoints falls behind under load without it.
  bool realtime() const { return realtime_; }
  // Stops and joins the threads; packets still delayed are discarded and
  // counted as pending. Idempotent.
  void Stop();

  // REQUIRES: Stop() returned.
  DirectionStats a2b() const;
  DirectionStats b2a() const;

 private:
  struct Direction;
  std::unique_ptr<Direction> a2b_, b2a_;
  int realtime_priority_ = 0;
  bool realtime_ = false;
  int stop_fd_ = -1;  // readable once stopping: wakes every thread
  std::atomic<bool> stopping_{false};
  bool running_ = false;
};

// Buffers one direction needs for `config`: the packets that can wait in the
// rate queue and the delay line at the capped rate, assuming 1000-byte
// packets on average, within [4096, 524288]; 65536 without a rate cap.
uint32_t SlotsFor(const DirectionConfig& config);

}  // namespace linkem
