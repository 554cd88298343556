// The production clock and spawner.
#include "zone/service/runtime.h"

#include <ctime>
#include <thread>
#include <utility>

namespace zone::service {

Clock SystemClock() {
  return [] { return static_cast<int64_t>(std::time(nullptr)); };
}

Spawner ThreadSpawner() {
  return [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

}  // namespace zone::service
