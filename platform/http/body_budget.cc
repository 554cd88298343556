// The shared bound on buffered request bodies.
#include "platform/http/body_budget.h"

namespace platform::http {

bool BodyBudget::Take(size_t n) {
  size_t held = held_.load(std::memory_order_relaxed);
  for (;;) {
    if (bytes_ > 0 && (n > bytes_ || held > bytes_ - n)) return false;
    if (held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed)) return true;
  }
}

void BodyBudget::Give(size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

}  // namespace platform::http
