// The node's small wrappers over library calls that tasks and speed tests
// share: the bit-rate cap, the session name, statistics, and a close that
// logs a slow teardown.
#pragma once

#include <cstdint>
#include <string>

#include "kesto/kesto.h"

namespace node::service::task {

// The cap as the library's signed 32-bit bits per second: values above
// INT32_MAX become INT32_MAX instead of wrapping.
int32_t ClampBitrate(uint64_t bits_per_second);

// Sets option 0 with the clamped cap when it is above 0; the library's
// answer, or 0 when nothing was set.
int SetBitrateCap(KestoHandle handle, uint64_t bits_per_second);

// The session's transfer name: the text up to the first zero of a zeroed
// 256-byte buffer.
std::string SessionName(KestoHandle handle);

// Option 4 into a zeroed record (the record stays zero when it fails).
SessionStatistics ReadStatistics(KestoHandle handle);

// Closes a handle of the library, retrying a close the back end refused
// (the handle then stays valid) a few times; logs "%s kesto_close costs too
// much time, %.2f seconds" at level 4 when it takes above 20 s. `who` names
// the task in log lines. False when the handle could not be closed: what it
// uses (storage set, authorisation) must then stay in place.
bool CloseHandle(KestoHandle handle, const std::string& who);

}  // namespace node::service::task
