// JsonCodec: the JSON writer, with its refusal turned into a Status.
#include "osvik/utils/cache/codec.h"

#include <nlohmann/json.hpp>

namespace osvik::cache {

platform::Result<std::string> JsonCodec::Encode(const nlohmann::json& value) const {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return platform::Status(platform::Code::kInvalid, std::string("json encode: ") + e.what());
  }
}

}  // namespace osvik::cache
