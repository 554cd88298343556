// A peer's refusal (its HTTP status and {"errno", "errmsg"}) and the
// outcome of one outward call: a value, a plain failure (transport,
// time-out, an answer that does not decode) or a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/base/result.h"

namespace infras::rpc {

struct RPCError {
  int http_code = 0;   // not serialised
  int64_t code = 0;    // "errno"
  std::string reason;  // "errmsg", left out when empty
  // "<Error(http:%d code:%d reason:%s)>"
  std::string Text() const;
};

// A refused login: the management service's count of failed logins.
struct LoginError : RPCError {
  int64_t err_cnt = 0;  // "err_cnt"
};

// Why a call failed: `status` always (kAuth carrying the refusal's text
// for a refusal), and the refusal itself when the peer refused.
struct RpcFailure {
  platform::Status status;
  std::optional<RPCError> refused;
  std::optional<int64_t> err_cnt;  // set for a refused login

  static RpcFailure Plain(platform::Status s) { return RpcFailure{std::move(s), std::nullopt, std::nullopt}; }
  static RpcFailure Refused(RPCError e);
  static RpcFailure RefusedLogin(LoginError e);
};

template <class T>
class [[nodiscard]] RpcResult {
 public:
  RpcResult(T value) : v_(std::move(value)) {}               // NOLINT(implicit)
  RpcResult(RpcFailure failure) : v_(std::move(failure)) {}  // NOLINT(implicit)
  bool ok() const { return v_.index() == 0; }
  // REQUIRES: ok().
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  const T* operator->() const { return &value(); }
  const T& operator*() const& { return value(); }
  // REQUIRES: !ok().
  const RpcFailure& failure() const { return std::get<1>(v_); }
  platform::Status status() const { return ok() ? platform::Status::Ok() : failure().status; }

 private:
  std::variant<T, RpcFailure> v_;
};

struct Done {};
using RpcStatus = RpcResult<Done>;

}  // namespace infras::rpc
