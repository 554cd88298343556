// Company sign-in steps, in the order the console relies on.
#include "bll/ops/company_sign_in.h"

#include "bll/ops/cache_key_log.h"
#include "bll/ops/column_fit.h"
#include "bll/ops/sign_in.h"
#include "domain/models/tables.h"
#include "domain/models/user.h"
#include "mirel/utils/password.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {
namespace {

// Takes a login through a fixed chain: find the user, test his company's expiry and the blacklist,
// demand a captcha if needed, ask the management service, test the role, issue the token. The
// failed-login record links one attempt to the next: a wrong password writes it, the next attempt
// reads it before the service is asked, and an issued token clears it. Token issue for a known
// user and the password change stand apart from that chain and do not touch the record.
constexpr int64_t kWrongPassword = 202;
constexpr int64_t kCaptchaAfter = 2;  // failures beyond this need a captcha

// What the user's failed-login record says: whether a captcha is needed.
// A record that cannot be read (Redis failing) needs one; a missing or
// undecodable record does not.
bool captchaRequired(infras::repos::FailedLoginStore& records, const std::string& key) {
  auto failures = records.Failures(key);
  if (!failures.ok()) {
    OSVIK_ERRORF("[Login] failed-login record %s unreadable: %s", key, failures.status().message());
    return true;
  }
  // A missing record counts as no failures. A count of 2 still passes without a captcha, 3 needs
  // one.
  return failures->has_value() && **failures > kCaptchaAfter;
}

// A retry answer carrying a new captcha; 500/100 when none can be made.
bll::Outcome<LoginRetry> withNewCaptcha(const UseCases& uc, LoginRetry retry) {
  auto c = NewCaptcha(uc);
  if (!c.ok()) return c.error();
  retry.captcha_id = c.value().id;
  return retry;
}

// Lifts a retry into the login's wider outcome, whose value is either a session or a retry. An
// error stays an error, so a captcha that could not be made is not answered as a retry.
CompanyLoginOutcome fromRetry(bll::Outcome<LoginRetry> r) {
  if (!r.ok()) return r.error();
  return std::move(r).value();
}

}  // namespace

std::string FailedLoginKey(const std::string& user_id) {
  std::string key = "cm_lec" + user_id;
  LogCacheKey(key);
  return key;
}

CompanyLoginOutcome CompanyLogin(const UseCases& uc, const CompanyLoginForm& form, const std::string& client_ip,
                                 int64_t now) {
  const auto& in = form.login;
  if (in.account.empty() && in.email.empty()) {
    OSVIK_ERRORF("[Login] Login Account and Email is Empty!");
    return bll::ErrInvalidParam;
  }
  if (in.password.empty()) {
    OSVIK_ERRORF("[Login] Login Password is Empty!");
    return bll::ErrInvalidParam;
  }
  // A text longer than its column holds names nobody.
  const bool by_account = !in.account.empty();
  if (!FitsColumn(domain::models::UserTable().schema(), by_account ? "account" : "email",
                  by_account ? in.account : in.email)) {
    return bll::ErrUserNotExist;
  }
  auto* users = uc.UserUC.Repository();
  auto found = by_account ? users->GetByAccount(in.account) : users->GetByEmail(in.email);
  if (!found.ok()) {
    if (domain::repos::IsNotFound(found.status())) return bll::ErrUserNotExist;
    OSVIK_ERRORF("[Login] error = %s\n", found.status().message());
    return bll::NewDatabaseError(found.status().message());
  }
  if (found->company_id.empty()) return bll::ErrComponyNotExist;
  auto company = uc.CompanyUC.Repository()->GetByID(found->company_id);
  if (!company.ok()) return bll::NewDatabaseError(company.status().message());
  // The comparison is strict: a term ending exactly at `now` still admits the user. The company is
  // refused even when the expiry operation fails, which is only logged.
  if (company->GetExpiredAt() < now) {
    if (auto s = uc.CompanyUC.ExpireOperation(company->id); !s.ok()) {
      OSVIK_ERRORF("[Login] ExpireOperation error = %s", s.message());
    }
    return bll::ErrCompanyExpired;
  }
  // The first read supplies only the ids; the blacklist flag, the role and the user placed in the
  // session come from this one.
  auto user = users->GetByID(found->id);
  if (!user.ok()) return bll::NewDatabaseError(user.status().message());
  if (user->is_in_blacklist) return bll::ErrIsBlackUser;

  infras::repos::FailedLoginStore& records = *uc.stores.failed_logins;
  const std::string key = FailedLoginKey(user->id);
  // The captcha is checked only when the record demands one. A wrong one ends the attempt before
  // the service sees the password, so nothing is recorded and the retry carries no failure count.
  if (captchaRequired(records, key) && !CheckCaptcha(uc, form.captcha_id, form.captcha_value)) {
    OSVIK_ERRORF("[Login] Login captcha Verify error!");
    return fromRetry(withNewCaptcha(uc, LoginRetry{198, std::nullopt, std::nullopt}));
  }

  platform::http::Headers forward{{"X-Real-IP", client_ip}};
  auto outcome = uc.LoginUC->Repository()->Login(&forward, in);
  if (!outcome.status.ok()) {
    // A failed status covers two cases: with `refused` set the service answered and said no,
    // without it the call itself failed and there is no code to pass on.
    if (!outcome.refused) {
      OSVIK_ERRORF("[Login] Login error = %s!\n", outcome.status.message());
      return bll::ErrInternalServer;
    }
    const auto& r = *outcome.refused;
    // Other refusals keep the service's own status, code and reason, and leave the failed-login
    // record as it was.
    if (r.code != kWrongPassword) return bll::NewError(r.http_code, r.code, r.reason);
    // The count stored is the one the service reports, not one added up here. If it cannot be
    // stored the login ends with an error, since the next attempt would otherwise be judged by an
    // outdated count.
    if (!records.Record(key, r.code, r.reason, r.err_cnt)) return bll::ErrInternalServer;
    LoginRetry retry{kWrongPassword, r.err_cnt, std::nullopt};
    // The same limit as in captchaRequired: the answer to the third failure already brings the
    // captcha that the fourth attempt must solve.
    if (r.err_cnt <= kCaptchaAfter) return retry;
    return fromRetry(withNewCaptcha(uc, retry));
  }
  // Tested only once the password was accepted. A user refused here, or whose token cannot be
  // signed, keeps his record, because it is cleared after both steps.
  if (!domain::models::IsCompanyManagerRank(user->company_role)) return bll::ErrForbidden;
  auto token = uc.TokenUC.Repository()->New(user->id);
  if (!token.ok()) {
    OSVIK_ERRORF("[Login] Login token generate error!err = %s\n", token.status().message());
    return bll::ErrInvalidParam;
  }
  records.Clear(key);
  return CompanySession{std::move(token).value(), std::move(user).value()};
}

// Looks at neither role, company expiry nor blacklist; the caller has to settle those before
// asking for a token.
Outcome<domain::repos::IssuedToken> CompanyToken(const UseCases& uc, const domain::models::User& user) {
  auto token = uc.TokenUC.Repository()->New(user.id);
  if (!token.ok()) {
    OSVIK_ERRORF("[Login] Login token generate error!");
    return bll::ErrInvalidParam;
  }
  return std::move(token).value();
}

std::optional<bll::Error> ChangeOwnPassword(const infras::rpc::ManageRPC& manage, const domain::models::User& caller,
                                            const OwnPasswordForm& form) {
  if (form.old_password.empty() || form.new_password.empty() || form.new_password2.empty() ||
      form.new_password2 != form.new_password) {
    return bll::ErrInvalidParam;
  }
  // The old password is compared here, against the hash in `caller`, because the request to the
  // service carries only the id and the new password.
  if (!mirel::PasswordMatches(form.old_password, caller.password)) return bll::ErrPasswordIncorrect;
  auto r = manage.Password(domain::models::Password{caller.id, form.new_password});
  if (r.ok()) return std::nullopt;
  if (r.failure().refused) return bll::RPCError(*r.failure().refused);
  return bll::ErrInternalServer;
}

}  // namespace bll::ops
