// Starting a thread as a value or an error instead of an exception. Clang's
// lock analysis skips every function that holds a try block, so code that
// starts a thread while holding a lock starts it through this.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/result.h"

namespace platform {

// The running thread, or kInternal with the system's reason (no threads
// left, for one).
template <class F>
Result<std::thread> StartThread(F&& fn) {
  try {
    return std::thread(std::forward<F>(fn));
  } catch (const std::system_error& e) {
    return Status(Code::kInternal, e.what());
  }
}

}  // namespace platform
