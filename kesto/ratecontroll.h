// Bandwidth estimator of one receiving path: turns the path's one-second
// statistics samples into an estimated bandwidth `ebw` (bytes/s) through the
// states converging (0), tuning (1) and balancing (2). The receiver advises
// the sender to send at `ebw`.
#pragma once

#include <cstdint>
#include <mutex>

namespace kesto {

inline constexpr int kBweSamples = 64;
inline constexpr int kBweConverging = 0;
inline constexpr int kBweTuning = 1;
inline constexpr int kBweBalancing = 2;
inline constexpr int kBweHold = 0;
inline constexpr int kBweProbingUp = 1;
inline constexpr int kBweBackedDown = 2;

// One statistics window of one path.
struct StatSample {
  uint32_t time = 0;     // session clock (ms) at the end of the window
  int64_t sendRate = 0;  // recvRate * 1000 / (1000 - loss)
  int64_t recvRate = 0;  // received payload bytes/s
  int loss = 0;          // per mille
  int sbr = 0;           // the sender's rate tag seen in the window
  bool used = false;
};

// The sample of a finished window: loss = lost * 1000 / (packets + lost)
// (0 when both are 0), sendRate = recvRate * 1000 / (1000 - loss). False
// (no sample) when nothing arrived but datagrams were lost (loss 1000).
bool MakeStatSample(uint32_t time, int64_t recvRate, int packets, int lost, int sbr,
                    StatSample* out);

struct Bwe {
  int state = kBweConverging;
  int count = 0;                  // samples in the ring
  StatSample samples[kBweSamples];  // oldest first
  int64_t maxRxr = 0;             // largest recvRate ever pushed
  int64_t ebw = 0;                // the estimate, bytes/s
  bool descending = false;
  std::mutex lock;                // guards every field
  uint32_t stateTime = 0;
  uint32_t balanceTime = 0;
  uint32_t balanceInterval = 10000;
  int subState = kBweHold;
  int64_t savedEbw = 0;
  int savedLoss = 0;
};

// A new estimator, or null when memory runs out.
Bwe* BweCreate();
// Null is ignored.
void BweDestroy(Bwe* bwe);

// Appends a sample (the oldest drops out of a full ring) and keeps maxRxr.
// A sample with loss outside 0..999 is refused (false).
bool PushStatSample(Bwe* bwe, const StatSample& sample);

// Runs the handler of the current state once. No allocation.
void EstimateBandwidth(Bwe* bwe);

// The estimate to advise: ebw, but never more than twice the largest
// received rate (a sender that cannot follow a doubling ramp must not be
// told rates far beyond what ever arrived). REQUIRES: the thread that runs
// EstimateBandwidth (reads without the lock).
int64_t BweEstimate(const Bwe* bwe);

// Sorts samples by key (sendRate or loss), largest first: quicksort with the
// last element as pivot, elements greater than it moved to the front in scan
// order. Exposed for tests.
enum class SampleKey { kSendRate, kLoss };
void StatSampleSort(StatSample* samples, int n, SampleKey key);

}  // namespace kesto
