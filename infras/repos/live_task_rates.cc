// The live task records on Redis.
#include "infras/repos/live_task_rates.h"

#include "mirel/utils/cache/redis.h"

namespace infras::repos {

std::optional<nlohmann::json> RedisLiveTaskRates::Entry(const std::string& task_id) {
  nlohmann::json entry;
  if (!mirel::cache::DoHGet(kLiveTasksKey, task_id, &entry)) return std::nullopt;
  return entry;
}

}  // namespace infras::repos
