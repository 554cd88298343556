// One Redis hash reached through a RedisPool: the field commands that
// RedisMap and RedisCache share. Every call is one command on a pooled
// connection; failures are the dial or command error, unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "osvik/utils/cache/redis.h"
#include "platform/base/result.h"

namespace osvik::cache {

class RedisHash {
 public:
  RedisHash(std::shared_ptr<RedisPool> pool, std::string name) : pool_(std::move(pool)), name_(std::move(name)) {}

  // HGET: the field's bytes, nullopt when absent.
  [[nodiscard]] platform::Result<std::optional<std::string>> Get(const std::string& field) const;
  [[nodiscard]] platform::Status Set(const std::string& field, const std::string& bytes) const;
  [[nodiscard]] platform::Status Del(const std::string& field) const;
  // HEXISTS; false on any error.
  bool Exists(const std::string& field) const;
  // HINCRBY by +n or -n; kInvalid when n does not fit a signed 64-bit amount.
  [[nodiscard]] platform::Status Add(const std::string& field, uint64_t n, bool negative) const;
  // DEL of the whole hash.
  [[nodiscard]] platform::Status Clear() const;
  // HDEL of every field starting with prefix (HSCAN pages of 500).
  [[nodiscard]] platform::Status DelPrefix(std::string_view prefix) const;

  const std::string& name() const { return name_; }
  const std::shared_ptr<RedisPool>& pool() const { return pool_; }

 private:
  std::shared_ptr<RedisPool> pool_;
  std::string name_;
};

}  // namespace osvik::cache
