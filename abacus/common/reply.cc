// The reply record and its JSON form.
#include "abacus/common/reply.h"

namespace abacus {

void Reply::Fail(int error, int status) {
  error_ = error;
  SetRspCode(status);
}

void Reply::SetRspCode(int status) {
  if (status_ == 0) status_ = status;
}

void Reply::Set(const std::string& member, nlohmann::ordered_json value) { data_[member] = std::move(value); }

nlohmann::ordered_json Reply::Body() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["error"] = error_;
  if (error_ != kErrOk) return out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out[it.key()] = it.value();
  return out;
}

}  // namespace abacus
