// Sign-in of company administrators through the management service, with
// the failed-login record that makes a captcha necessary, their session
// tokens and the change of their own password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "bll/error.h"
#include "bll/ops/sign_in.h"
#include "bll/use_case_registry.h"
#include "domain/models/login.h"
#include "domain/models/user.h"
#include "domain/repos/repositories.h"
#include "infras/rpc/manage_rpc.h"

namespace bll::ops {

// The Redis key of a user's failed-login record, "cm_lec" + the user id.
std::string FailedLoginKey(const std::string& user_id);

struct CompanyLoginForm {
  domain::models::LoginReq login;  // forwarded to the management service as given
  std::string captcha_id, captcha_value;
};

struct CompanySession {
  domain::repos::IssuedToken token;
  domain::models::User user;
};

// A refusal answered 400 without "errmsg": {"errno", "err_cnt"?,
// "captcha_id"?} (198 for a captcha required and wrong, 202 for a wrong
// password).
struct LoginRetry {
  int64_t code = 0;
  std::optional<int64_t> err_cnt;
  std::optional<std::string> captcha_id;
};

// Signed in, or a refusal the caller may retry; else the error.
using CompanyLoginOutcome = bll::Outcome<std::variant<CompanySession, LoginRetry>>;

// Signs a company administrator in. The user is found by account when one
// is given, else by e-mail; his company must exist and not have expired
// (an expired one has its users blacklisted: 500/292), he must not be
// blacklisted (500/206). While his failed-login record counts more than 2
// failures, or when the record cannot be read, the captcha must be right
// before the management service is asked. `client_ip` goes along as
// "X-Real-IP". A wrong password there is recorded for 300 s; a success
// deletes the record. Only company roles 2 and 3 get a token (403/106).
// `now`: Unix seconds. REQUIRES: uc.LoginUC and uc.stores.failed_logins.
CompanyLoginOutcome CompanyLogin(const UseCases& uc, const CompanyLoginForm& form, const std::string& client_ip,
                                 int64_t now);

// A fresh 30-minute token of a company user, subject = the user id; 400/107
// when it cannot be signed.
Outcome<domain::repos::IssuedToken> CompanyToken(const UseCases& uc, const domain::models::User& user);

struct OwnPasswordForm {
  std::string old_password, new_password, new_password2;
};
// The caller's own password: all three given and the two new ones equal
// (400/107), the old one matching the caller's stored hash (400/202), then
// the management service stores the new one (its refusal answered as it
// is; another failure 500/100).
std::optional<bll::Error> ChangeOwnPassword(const infras::rpc::ManageRPC& manage, const domain::models::User& caller,
                                            const OwnPasswordForm& form);

}  // namespace bll::ops
