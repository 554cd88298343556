// What the zone's services take from their surroundings so that tests can
// drive them: the present time and the way background work is started.
#pragma once

#include <cstdint>
#include <functional>

namespace zone::service {

// Unix seconds now.
using Clock = std::function<int64_t()>;
// The system clock.
Clock SystemClock();

// Runs a task in the background; the caller does not wait for it.
using Spawner = std::function<void(std::function<void()>)>;
// Each task on a new detached thread.
Spawner ThreadSpawner();

}  // namespace zone::service
