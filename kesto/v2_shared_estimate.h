// Upload sessions of one listener from one peer address share one estimate
// of their bottleneck, as the paths of one session do: each session's
// finished windows feed the shared estimator with the sums of the sessions,
// and every path of every session is advised an even share. A session that
// joins gets its share at once and the others give it up at their next
// window; a session that ends leaves its share to the others.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace kesto::v2 {

// A member's received bytes over less than this (ms) are too few to give
// a rate; its window's rate stands in.
inline constexpr uint32_t kSharedMinSpanMs = 50;

struct Session;
struct SharedEstimate;

// One session's finished window (its paths to the peer together).
struct SharedWindow {
  int paths = 0;         // active paths of the session
  int64_t recvRate = 0;  // bytes/s received
  int64_t packets = 0;
  int64_t lost = 0;
  int64_t rateTags = 0;  // the sender's rate tags, summed over the paths
  int queueMs = -1;
  int rttMs = 0;
  int64_t fairShare = 0;  // bytes/s: an even share of what the listener's sessions receive (0 unknown)
};

// What the shared estimator did with a window.
struct SharedAdvice {
  int64_t share = 0;      // bytes/s for each path of the session
  int64_t ebwBefore = 0;  // the estimate before and after (traces)
  int64_t ebwAfter = 0;
  int members = 0;   // sessions in the estimate
  bool ran = false;  // the estimator took a sample
  int state = 0;     // its state and sub-state after the window
  int subState = 0;
};

// The estimate of `listener`'s sessions from `peer` (made on first use; each
// call takes a reference): null when memory runs out (the session then keeps
// its own estimate).
SharedEstimate* JoinSharedEstimate(const Session* listener, in_addr peer);
// Drops session `sessionId` and the reference; the last one frees it.
void LeaveSharedEstimate(SharedEstimate* g, uint32_t sessionId);

// The payload bytes a member has received from the peer so far (a counter
// that only grows), read by whichever member runs the estimator.
using SharedDeliveredFn = int64_t (*)(const void* ctx);
// From now on the estimator reads session `sessionId`'s received bytes
// through `fn(ctx)` at each run, so that the rate it takes is what every
// member received up to one common moment (windows close at different
// moments, and a sum of their rates mixes times before and after a change
// of rate). REQUIRES: `ctx` stays valid until LeaveSharedEstimate for the
// session; `fn` may be called from another member's thread.
void SharedTrackDelivered(SharedEstimate* g, uint32_t sessionId, SharedDeliveredFn fn, const void* ctx);

// Whether the session's window that has run `elapsedMs` with `packets`
// received and `lost` lost and the queue `queueMs` should close now, by the
// shared estimator's state (its window length, or a ramp window that shows
// a rate above the link).
bool SharedWindowDue(SharedEstimate* g, uint32_t elapsedMs, int statWindow, int rttMs, int64_t packets, int64_t lost,
                     int queueMs);
// True while the shared estimator ramps or probes (BweProbing).
bool SharedProbing(SharedEstimate* g);
// While the shared estimator ramps, the queue (ms) above which it closes
// a window (BweRampQueueLimitMs); -1 otherwise.
int SharedRampQueueLimitMs(SharedEstimate* g);
// True once the shared estimator has run (its shares are its estimate's).
bool SharedRan(SharedEstimate* g);
// Another session of the listener ended: BweRampAgain on the shared
// estimator (its members end one after another, each leaving its share
// to the others, who fill it within a ramp).
void SharedRampAgain(SharedEstimate* g);

// The session that makes the estimate starts beside sessions of the
// listener that had all found their link's rate and carried more than the
// start rate: the estimator's first ramp ends on its first window with
// excess loss (Bwe::intoLoad). Nothing once the estimator has run.
void SharedStartsIntoLoad(SharedEstimate* g);

// A session from another address started at the listener at `perSession`
// bytes/s: while the shared estimator is in its first ramp its estimate
// comes down to that much for each of its current members
// (BweFirstRampAtMost). False when it has not run yet (its members still
// send their start shares) or did not come down.
bool SharedFirstRampAtMost(SharedEstimate* g, int64_t perSession, uint32_t nowMs);

// The share of each path of session `sessionId` (with `paths` active paths)
// as of `nowMs`: of the estimate once the shared estimator has run; before
// that, of `initialRate` when more than one session is in it (sessions from
// one peer that start together start at the initial rate in all, as the
// paths of one session do), else -1. A session that joins counts from its
// first call, so that it starts at its share and the others give theirs up
// within a timer pass, not a window. With `estimate`, the estimate the
// share is of goes there (-1 before the estimator ran): the same estimate
// with another share means only the members changed.
int64_t SharedShareNow(SharedEstimate* g, uint32_t sessionId, int paths, uint32_t nowMs, int64_t initialRate,
                       int64_t* estimate = nullptr);

// Session `sessionId` is receiving from the peer at `nowMs`: it counts as a
// member although it has closed no window for a while (each change of the
// estimate restarts its window once its sender's rate follows, and the
// estimate may change more often than a window lasts).
void SharedStillReceiving(SharedEstimate* g, uint32_t sessionId, uint32_t nowMs);

// Takes session `sessionId`'s window closed at `nowMs` (any clock common to
// the members: the monotonic clock in ms; a member's reading a few ms behind
// the last run's counts as no time passed). The estimator runs once every
// member still sending has closed a window since its last run (past the ramp,
// one yet to close its first window does not count), or when one and a half
// of its windows have passed since (the first run: since the first member's
// window), with more than one member only once their windows since the last
// run hold enough datagrams to judge their loss (600) or three of its windows
// have passed; and at once for a ramp window whose loss shows a rate above
// the link (BweRampOverLink). Its estimate is shared out among the members'
// paths (a member whose last window is older than three seconds no longer
// counts). The rate it runs on is each tracked member's received bytes since
// the last run (or since its first look, SharedShareNow, or it was first
// tracked) over that time, up to `nowMs` for all (a member tracked for less
// than kSharedMinSpanMs, or not tracked, counts with its window's rate); the
// loss is of every member's windows since the last run, the queue the
// members' newest readings' lower median counted by their datagrams, the
// round trip the longest of theirs, and the even share the window's
// (SharedWindow::fairShare) for each member. After a run of more than one
// member that brought the estimate down, the windows that close within the
// round trip and 120 ms are left out (sent before the new shares reached the
// senders, their loss is of the rate that run judged). A ramp that ended
// within a second of a member's join ramps again (once) at the first clean
// window after the joins have settled for a second, when its estimate is
// below the start rate the members were given (`initialRate`).
SharedAdvice SharedEstimateWindow(SharedEstimate* g, uint32_t sessionId, const SharedWindow& w, uint32_t nowMs,
                                  int statWindow);

}  // namespace kesto::v2
