// Bandwidth estimator of one receiving path (or of the paths that share a
// bottleneck): turns the path's statistics samples into an estimated
// bandwidth `ebw` (bytes/s). The receiver advises the sender to send at
// `ebw`. Two state machines: the delivery estimator (the default: a ramp,
// state 0, then a steady state, 2, that follows what the link delivers and
// tells the link's own loss from the loss the session causes by sending
// above it) and the original one (converging 0, tuning 1, balancing 2),
// kept for peers and tests that want it.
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
  int queueMs = -1;  // the link's queue at the window's end (ms above its lowest transit); -1 unknown
};

// The sample of a finished window: loss = lost * 1000 / (packets + lost)
// (0 when both are 0), sendRate = recvRate * 1000 / (1000 - loss). False
// (no sample) when nothing arrived but datagrams were lost (loss 1000).
bool MakeStatSample(uint32_t time, int64_t recvRate, int packets, int lost, int sbr, StatSample* out);

struct Bwe {
  int state = kBweConverging;
  int count = 0;                    // samples in the ring
  StatSample samples[kBweSamples];  // oldest first
  int64_t maxRxr = 0;               // largest recvRate ever pushed
  int64_t ebw = 0;                  // the estimate, bytes/s
  bool descending = false;
  std::mutex lock;  // guards every field
  uint32_t stateTime = 0;
  uint32_t balanceTime = 0;
  uint32_t balanceInterval = 10000;
  int subState = kBweHold;
  int64_t savedEbw = 0;
  int savedLoss = 0;

  // Delivery estimator (unused by the original machine).
  bool original = false;         // runs the original machine
  int linkLoss = -1;             // per mille: the link's own loss, measured at or below its rate; -1 unknown
  int64_t linkRate = 0;          // bytes/s the link was last found to carry (sent rate)
  int64_t cleanRate = 0;         // the largest sent rate of a window without excess loss since the last cut
  int cleanRun = 0;              // windows without excess loss in a row
  int strikes = 0;               // windows in a row with excess loss at or below cleanRate
  bool justCut = false;          // the last window brought the estimate down to the received rate
  int64_t cutRate = 0;           // the estimate that cut set
  int64_t bestRate = 0;          // the largest rate the link carried since a probe found it
  int probesCarried = 0;         // probes in a row the link carried since the last cut
  bool draining = false;         // the estimate is below the link for a window to empty a queue it built
  bool rampNear = false;         // the ramp saw a queue or excess loss (or restarted): it steps by half, not double
  bool rampStalled = false;      // the ramp held its last window's rate on a stalled receiver's reading
  bool queueCutPending = false;  // the last window cut for a queue: the next shows whether it drained
  int cutQueueMs = 0;            // the reading that cut
  int64_t cutLinkRate = 0;       // the link's rate that cut measured
  int64_t bestBeforeCut = 0;     // bestRate before that cut
  int64_t ebwBeforeCut = 0;      // the estimate before that cut
  int pathDelayMs = 0;           // a reading a cut left standing while the loss stayed the link's own: the path's
                                 // delay above its lowest (it drifts); a queue counts above it
  int rttMs = 0;                 // the path's round trip (ms, 0 unknown), set by the receiver before each run
  int64_t fairShare = 0;         // bytes/s: an even share for this estimate of what the sessions beside it
                                 // receive (0 unknown), set by the receiver before each run
  bool intoLoad = false;         // started beside sessions that had found their link and carried more than the
                                 // start rate: the first ramp ends on its first window with excess loss
};

// A new delivery estimator, or null when memory runs out.
Bwe* BweCreate();
// A new estimator that runs the original machine (converging, tuning,
// balancing), or null.
Bwe* BweCreateOriginal();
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

// The length (ms) the statistics window of the estimator's path or group
// should run before its next sample: `statWindow` in the steady state, a
// shorter one while the delivery estimator ramps (so that it finds the
// link's rate within a fraction of a second of reaching it), at least the
// round trip `rttMs` plus 100 ms (150 ms at least). REQUIRES: the thread that runs
// EstimateBandwidth.
uint32_t BweWindowMs(const Bwe* bwe, int statWindow, int rttMs);

// While the delivery estimator ramps: true when a window so far of
// `packets` received and `lost` lost already shows the loss of a send rate
// above the link (the window should close now rather than run its length).
// False with too few datagrams to judge, and always for the original
// machine. REQUIRES: the thread that runs EstimateBandwidth.
bool BweRampOverLink(const Bwe* bwe, int64_t packets, int64_t lost);

// True when the queue the window's datagrams met (`queueMs`, -1 unknown)
// shows a send rate above the link: the window should close now, before
// the queue overflows (sessions behind one bottleneck that probe in the
// same second overfill it together, and sessions from other peers that
// start beside a steady one overfill it within a fraction of a second).
// In the window after a cut (it shows whether the cut's queue drained) only
// for a queue that grew past what the cut left to drain (DeliveryQueueLimitMs);
// always false for the original machine. REQUIRES: the thread that runs
// EstimateBandwidth.
bool BweRampQueued(const Bwe* bwe, int queueMs);

// While the delivery estimator ramps, the queue (ms) above which
// BweRampQueued closes its window; -1 otherwise. REQUIRES: the thread that
// runs EstimateBandwidth.
int BweRampQueueLimitMs(const Bwe* bwe);

// True while the delivery estimator ramps, or its steady state runs a
// window above the rate the link carried (a probe): such a window judges
// the newest queue reading, not the one that stood for a while. REQUIRES:
// the thread that runs EstimateBandwidth.
bool BweProbing(const Bwe* bwe);

// Capacity may have been freed at the estimator's bottleneck (a session
// beside it ended): a delivery estimator in its steady state ramps again
// from its estimate, by half per window until a queue or excess loss shows.
// Nothing for the original machine or while it ramps. REQUIRES: the thread
// that runs EstimateBandwidth.
void BweRampAgain(Bwe* bwe);

// A session that starts beside this one at a shared bottleneck starts at
// `rate`: a delivery estimator still in its first ramp (it has not yet found
// the link's rate) comes down to it, so that sessions that start together
// ramp from even rates (each ramp doubles what it sends, and one that started
// alone at the whole start rate kept twice or four times the others' share to
// the end). True when the estimate came down. Nothing for the original
// machine, after the first ramp, or for an estimate at or below `rate`.
// REQUIRES: the thread that runs EstimateBandwidth.
bool BweFirstRampAtMost(Bwe* bwe, int64_t rate);

// Sorts samples by key (sendRate or loss), largest first: quicksort with the
// last element as pivot, elements greater than it moved to the front in scan
// order. Exposed for tests.
enum class SampleKey { kSendRate, kLoss };
void StatSampleSort(StatSample* samples, int n, SampleKey key);

}  // namespace kesto
