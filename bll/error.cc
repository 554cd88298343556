// Text and JSON forms of the administration error and its constructors.
#include "bll/error.h"

namespace bll {

// Turns an Error into log text or a JSON reply, and builds Errors from a text, a peer's refusal or
// a failed call. The reply body is made in one place and then serialised, so a change to its
// fields reaches both JSON forms, while the HTTP status appears in the log text alone.
std::string Error::Text() const {
  return "<Error(http:" + std::to_string(http_code) + " code:" + std::to_string(code) + " reason:" + reason + ")>";
}

nlohmann::ordered_json Error::Body() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["errno"] = code;
  // Without a reason the key is absent rather than empty: ErrEmailError gives {"errno":243}.
  if (!reason.empty()) j["errmsg"] = reason;
  return j;
}

std::string Error::JSON() const {
  // Replace, not throw, on a reason that is not UTF-8 (a peer's text).
  return Body().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Error NewError(int http_code, int64_t code, std::string reason) { return Error{http_code, code, std::move(reason)}; }

Error NewInvalidParamError(std::string reason) { return NewError(400, 107, std::move(reason)); }
Error NewUnauthorizedError(std::string reason) { return NewError(401, 101, std::move(reason)); }
Error NewForbiddenError(std::string reason) { return NewError(403, 106, std::move(reason)); }
Error NewNotFoundError(std::string reason) { return NewError(404, 108, std::move(reason)); }
Error NewInternalServerError(std::string reason) { return NewError(500, 100, std::move(reason)); }
Error NewDatabaseError(std::string reason) { return NewError(500, 151, std::move(reason)); }

Error RPCError(const infras::rpc::RPCError& refusal) {
  return NewError(refusal.http_code, refusal.code, refusal.reason);
}

Error FromRpcFailure(const infras::rpc::RpcFailure& failure) {
  // A refusal keeps the peer's numbers, so its 404 / 108 stays 404 / 108, while a time-out becomes
  // 500 / 100.
  if (failure.refused) return RPCError(*failure.refused);
  return NewInternalServerError(failure.status.message());
}

}  // namespace bll
