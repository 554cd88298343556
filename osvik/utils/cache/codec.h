// How cached values become bytes in a store. Values go in as JSON documents
// (records convert themselves with to_json); reads hand back bytes, which the
// caller parses into its own record type.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"

namespace osvik::cache {

class Codec {
 public:
  virtual ~Codec() = default;
  // The stored form of a read value.
  [[nodiscard]] virtual platform::Result<std::string> Decode(std::string bytes) const = 0;
  // The bytes to store for value.
  [[nodiscard]] virtual platform::Result<std::string> Encode(const nlohmann::json& value) const = 0;
};

// JSON text. Encode fails with kInvalid (nothing produced) for a value the
// JSON writer refuses, such as a text that is not UTF-8. Decode returns the
// bytes unchanged and never fails.
class JsonCodec final : public Codec {
 public:
  [[nodiscard]] platform::Result<std::string> Decode(std::string bytes) const override { return bytes; }
  [[nodiscard]] platform::Result<std::string> Encode(const nlohmann::json& value) const override;
};

}  // namespace osvik::cache
