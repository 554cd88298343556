// A company user's failed-login record: the management service's refusal
// of a wrong password, {"err_cnt", "errmsg", "errno"}, kept for 300 s from
// its last write under the key the caller names ("cm_lec" + the user id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace infras::repos {

class FailedLoginStore {
 public:
  static constexpr int64_t kFailedLoginSeconds = 300;

  virtual ~FailedLoginStore() = default;

  // The failures the record counts ("err_cnt"); none for no record, one
  // that does not decode or one without an integer count. The error when
  // Redis cannot be read.
  virtual platform::Result<std::optional<int64_t>> Failures(const std::string& key) = 0;
  // Replaces the record; false when it was not stored.
  virtual bool Record(const std::string& key, int64_t code, const std::string& reason, int64_t err_cnt) = 0;
  // Never fails (a missing record is fine; a Redis failure is logged).
  virtual void Clear(const std::string& key) = 0;
};

// Over mirel::cache's pool; keeps no state of its own.
class RedisFailedLoginStore final : public FailedLoginStore {
 public:
  platform::Result<std::optional<int64_t>> Failures(const std::string& key) override;
  bool Record(const std::string& key, int64_t code, const std::string& reason, int64_t err_cnt) override;
  void Clear(const std::string& key) override;
};

}  // namespace infras::repos
