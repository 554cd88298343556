// Sign-in steps of the administration back ends: the image captchas both
// programs serve, and the platform administrators' first account, sign-in
// and session tokens. Each step answers its value or the error the handler
// replies with; none keeps state of its own.
#pragma once

#include <cstdint>
#include <string>

#include "bll/error.h"
#include "bll/use_case_registry.h"
#include "domain/models/admin_records.h"
#include "domain/models/captcha.h"
#include "domain/repos/repositories.h"

namespace bll::ops {

// ---------------------------------------------------------------- captchas

// A new captcha; 500/100 with the store's text when none can be made.
Outcome<domain::models::Captcha> NewCaptcha(const UseCases& uc);
// The PNG of a stored captcha, which stays valid. kNotFound for an id the
// store does not hold (never made, verified or collected).
platform::Result<std::string> CaptchaImage(const UseCases& uc, const std::string& captcha_id);
// Whether `value` is the captcha's digits; the captcha is used up either way.
bool CheckCaptcha(const UseCases& uc, const std::string& captcha_id, const std::string& value);

// ---------------------------------------------------------------- platform administrators

struct Information {
  std::string version;
  std::string server_name;
  bool has_administrator = false;
};
// 500/151 when the server configuration or the accounts cannot be read.
Outcome<Information> GetInformation(const UseCases& uc);

struct SuperUserForm {
  std::string username, password, email;
};
// Creates the installation's first administrator, a superuser, from the
// form: name and e-mail trimmed (Unicode white space), then the length,
// password and e-mail rules (400/107, 400/200, 400/238, 400/243). 403/106
// "super user exist!" once any administrator exists; the test and the
// insert are one step for all requests of this process, so concurrent
// requests create one account. `now`: Unix seconds of date_joined.
// Answers the stored account (id, trimmed name and e-mail).
Outcome<domain::models::AuthUser> CreateSuperUser(const UseCases& uc, const SuperUserForm& form, int64_t now);

struct AdminLoginForm {
  std::string username, password, captcha_id, captcha_value;
};
struct AdminSession {
  domain::repos::IssuedToken token;
  domain::models::AuthUser admin;
};
// Signs an administrator in: every member required (400/107), then the
// captcha (used up; 500/198), the exact name (500/195), the password
// (400/202), the token (500/100). Writes last_login = `now` (a failure of
// that write is ignored).
Outcome<AdminSession> AdminLogin(const UseCases& uc, const AdminLoginForm& form, int64_t now);
// A fresh 30-minute token of `admin`, subject "<id>-<name>"; 500/100 when
// it cannot be signed.
Outcome<domain::repos::IssuedToken> AdminToken(const UseCases& uc, const domain::models::AuthUser& admin);

}  // namespace bll::ops
