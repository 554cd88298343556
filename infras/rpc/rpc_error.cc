// RPCError's text and the failure builders.
#include "infras/rpc/rpc_error.h"

#include <cstdio>

namespace infras::rpc {

// Formats a refusal and builds failures from it; status 403, errno 7 and errmsg x give
// "<Error(http:403 code:7 reason:x)>".
std::string RPCError::Text() const {
  return "<Error(http:" + std::to_string(http_code) + " code:" + std::to_string(code) + " reason:" + reason + ")>";
}

RpcFailure RpcFailure::Refused(RPCError e) {
  platform::Status s(platform::Code::kAuth, e.Text());
  return RpcFailure{std::move(s), std::move(e), std::nullopt};
}

RpcFailure RpcFailure::RefusedLogin(LoginError e) {
  platform::Status s(platform::Code::kAuth, e.Text());
  int64_t n = e.err_cnt;
  // The cast keeps only the RPCError part, so the count travels separately.
  return RpcFailure{std::move(s), static_cast<RPCError>(e), n};
}

}  // namespace infras::rpc
