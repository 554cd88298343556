// The speed test's storage: the library's dummy storage (every name exists
// with one size, writes are dropped), with reads that deliver zeros instead
// of leaving the library's buffers as they were.
#pragma once

#include <cstdint>

#include "kesto/kesto.h"

namespace node::service::task {

// A new set over dummy_storage_new(size); null when that fails. Free it with
// FreeZeroStorage only.
IOUtilOps* NewZeroStorage(int64_t size);
// Null does nothing. REQUIRES: every handle using the set has been closed.
void FreeZeroStorage(IOUtilOps* ops);

}  // namespace node::service::task
