// The error the administration back ends and their use cases answer with:
// an HTTP status, a number and a text, the table of fixed error values, the
// constructors of errors with a text of their own, and Outcome, a value or
// an Error.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "infras/rpc/rpc_error.h"
#include "platform/base/result.h"

namespace bll {

struct Error {
  int http_code = 0;   // the reply's status; never serialised
  int64_t code = 0;    // "errno"
  std::string reason;  // "errmsg", left out when empty

  // "<Error(http:%d code:%d reason:%s)>".
  std::string Text() const;
  // {"errno": code, "errmsg": reason}, "errmsg" left out when empty.
  nlohmann::ordered_json Body() const;
  // The JSON text of Body(): the reply body of a failed request.
  std::string JSON() const;

  bool operator==(const Error&) const = default;
};

Error NewError(int http_code, int64_t code, std::string reason);

// Errors with a free text; table entries and these share the numbers, so
// NewInvalidParamError("invalid param") equals ErrInvalidParam.
Error NewInvalidParamError(std::string reason);    // 400 / 107
Error NewUnauthorizedError(std::string reason);    // 401 / 101
Error NewForbiddenError(std::string reason);       // 403 / 106
Error NewNotFoundError(std::string reason);        // 404 / 108
Error NewInternalServerError(std::string reason);  // 500 / 100
Error NewDatabaseError(std::string reason);        // 500 / 151

// A peer's refusal, passed on with the peer's own status, errno and errmsg.
Error RPCError(const infras::rpc::RPCError& refusal);
// The error an outward call's failure is answered with: a refusal as
// RPCError(), any other failure (transport, time-out, an answer that does
// not decode) 500 / 100 with the failure's text.
Error FromRpcFailure(const infras::rpc::RpcFailure& failure);

// The table: process-wide values made before main runs, never changed.
inline const Error ErrInternalServer{500, 100, "internal server error"};
inline const Error ErrUnauthorized{401, 101, "unauthorized"};
inline const Error ErrForbidden{403, 106, "forbidden"};
inline const Error ErrInvalidParam{400, 107, "invalid param"};
inline const Error ErrNotFound{404, 108, "not found"};
inline const Error ErrDatabaseError{500, 151, "database error"};
inline const Error ErrExistUserId{500, 175, "user exist"};
inline const Error ErrProjectCreaterNotDelError{500, 176, "project creater can not be deleted"};
inline const Error ErrUserNotExist{500, 195, "user not exist"};
inline const Error ErrCaptchaVerifyError{500, 198, "captchar check failed"};
inline const Error ErrPasswordTooShort{400, 200, "Insufficient password length"};
inline const Error ErrPasswordIncorrect{400, 202, "Password mistake"};
inline const Error ErrIsBlackUser{500, 206, "user in black list"};
inline const Error ErrOnlyLetterNumber{400, 238, ""};
inline const Error ErrEmailError{400, 243, ""};
inline const Error ErrExpired{500, 251, "company account term has ended"};
inline const Error ErrOverrunAccountQuota{500, 252, "company account quota exhausted"};
inline const Error ErrComponyNotExist{500, 290, "company not exist"};
inline const Error ErrComponyStorageQuotaInsufficient{500, 291, "compony storage quota insufficient"};
inline const Error ErrCompanyExpired{500, 292, "company has expired"};
inline const Error ErrNotTheCompanyAdministrator{500, 294, "Not the company administrator"};
inline const Error ErrPKGUndeletedByCompany{500, 293, "The package belonging to the company has not been deleted"};
inline const Error ErrEmailAlreadyUsed{500, 296, "The email is already in use"};
inline const Error ErrAccountAlreadyUsed{500, 297, "The account is already in use"};
inline const Error ErrNameAlreadyUsed{500, 298, "The name is already in use"};
inline const Error ErrPackageBeingTransferredIsNotAllowDelete{500, 299, "A package is being delivered"};
inline const Error ErrWorkSpaceNotExist{500, 300, "Workspace not exist"};

// Either a T or the Error that stopped it: what the use cases and the
// request readers return.
template <class T>
class [[nodiscard]] Outcome {
 public:
  // The value, from anything a T is made of (as std::optional takes it).
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Outcome> &&
           !std::is_same_v<std::remove_cvref_t<U>, Error>) Outcome(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}     // NOLINT(implicit)
  Outcome(Error e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  // REQUIRES: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // REQUIRES: !ok().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace bll
