// Where an LRU index keeps its values: a store of JSON values by text key.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"

namespace osvik::cache {

// Implementations are thread-safe.
class CacheStore {
 public:
  virtual ~CacheStore() = default;
  // Deletes key; deleting an absent key succeeds.
  [[nodiscard]] virtual platform::Status Del(const std::string& key) = 0;
  // The stored value in the store's decoded form. kNotFound when the key is
  // absent; any other failure (a dropped connection) says nothing about the
  // key and must not be taken for absence.
  [[nodiscard]] virtual platform::Result<std::string> Get(const std::string& key) = 0;
  [[nodiscard]] virtual platform::Status Put(const std::string& key, const nlohmann::json& value) = 0;
};

}  // namespace osvik::cache
