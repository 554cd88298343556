// Rate-control trace of the UDP back end: when the environment variable
// KESTO_TRACE names a file, the estimator runs, ACK cycles, ACKs applied,
// rate changes and pacing intervals are appended to it one line each;
// without it every trace point costs one relaxed load.
#pragma once

namespace kesto {

// True when tracing is on. KESTO_TRACE is read once, at the first call; a
// file that cannot be opened leaves tracing off (said once on stderr).
bool TraceOn();

// Appends "<monotonic ms, µs precision> <text>\n" with one write(2), so
// lines of several threads never mix. The monotonic clock is the same in
// both processes of a transfer on one machine, so their traces line up.
// REQUIRES: TraceOn().
void TraceWrite(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kesto

#define KESTO_TRACE(...)                                      \
  do {                                                        \
    if (::kesto::TraceOn()) ::kesto::TraceWrite(__VA_ARGS__); \
  } while (0)
