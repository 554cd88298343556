// The JSON of a transfer request's answer.
#include "transfer/msg/transfer_request.h"

#include <nlohmann/json.hpp>

namespace transfer::msg {

std::string Encode(const TransferRsp& v) {
  nlohmann::json j{{"host", v.host}, {"port", v.port}};
  if (!v.token.empty()) j["token"] = v.token;
  j["segs"] = v.segs;
  j["max_bitrate"] = v.max_bitrate;
  j["kesto_backend"] = v.kesto_backend;
  return j.dump();
}

}  // namespace transfer::msg
