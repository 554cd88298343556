// The live records the transfer service keeps of its running tasks, one
// JSON object per task in the Redis hash "zerin:tasks" (field = task id).
// Read only.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace infras::repos {

class LiveTaskRates {
 public:
  static constexpr const char* kLiveTasksKey = "zerin:tasks";

  virtual ~LiveTaskRates() = default;

  // The task's live record; none when it has none, when it does not parse
  // (logged) or when Redis fails.
  virtual std::optional<nlohmann::json> Entry(const std::string& task_id) = 0;
};

// Over mirel::cache's pool; keeps no state of its own.
class RedisLiveTaskRates final : public LiveTaskRates {
 public:
  std::optional<nlohmann::json> Entry(const std::string& task_id) override;
};

}  // namespace infras::repos
