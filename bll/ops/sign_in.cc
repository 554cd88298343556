// Sign-in steps.
#include "bll/ops/sign_in.h"

#include <mutex>

#include "bll/ops/column_fit.h"
#include "domain/models/tables.h"
#include "mirel/utils/convert.h"
#include "mirel/utils/password.h"

namespace bll::ops {
namespace {

// Names and e-mails are limited in bytes, while the minimum password length is compared with
// mirel::Len, which returns a signed count; hence the different types.
constexpr size_t kMaxUserNameBytes = 150;
constexpr size_t kMaxUserEmailBytes = 254;
constexpr long kMinNewPassword = 8;

// Id 7 and name "a-b" give "7-a-b". A name may hold dashes itself, so only the first dash ends the
// id.
std::string adminSubject(const domain::models::AuthUser& a) { return std::to_string(a.id) + "-" + a.user_name; }

// Serialises the "no administrator yet" test with the insert of the first
// one.
std::mutex& superUserMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

Outcome<domain::models::Captcha> NewCaptcha(const UseCases& uc) {
  auto c = uc.CaptchaUC.Repository()->New();
  if (!c.ok()) return bll::NewInternalServerError(c.status().message());
  return std::move(c).value();
}

platform::Result<std::string> CaptchaImage(const UseCases& uc, const std::string& captcha_id) {
  std::string png;
  if (auto s = uc.CaptchaUC.Repository()->Img(&png, captcha_id); !s.ok()) return s;
  return png;
}

bool CheckCaptcha(const UseCases& uc, const std::string& captcha_id, const std::string& value) {
  // Verifying consumes the captcha, so call this once for each answer; a second call with the same
  // id fails even for the right digits.
  return uc.CaptchaUC.Repository()->Verify(captcha_id, value);
}

Outcome<Information> GetInformation(const UseCases& uc) {
  auto config = uc.ServerConfigUC.Repository()->GetServerConfig();
  if (!config.ok()) return bll::NewDatabaseError(config.status().message());
  auto admins = uc.BackgroundAdminUC.Repository()->Administrators(nullptr);
  if (!admins.ok()) return bll::NewDatabaseError(admins.status().message());
  // This is the same count CreateSuperUser tests, but read without its lock, so it is only a hint:
  // another request may create the first account right after.
  return Information{config->version, config->server_name, admins->total > 0};
}

Outcome<domain::models::AuthUser> CreateSuperUser(const UseCases& uc, const SuperUserForm& form, int64_t now) {
  std::string name = mirel::NvlStr(form.username);
  std::string email = mirel::NvlStr(form.email);
  // A name or e-mail of blanks only is as good as none.
  if (name.empty() || form.password.empty() || email.empty()) return bll::ErrInvalidParam;
  // The trimmed texts are measured, as they are what gets stored; the password is never trimmed.
  if (name.size() > kMaxUserNameBytes || email.size() > kMaxUserEmailBytes) return bll::ErrInvalidParam;
  if (mirel::Len(form.password) < kMinNewPassword) return bll::ErrPasswordTooShort;
  if (!mirel::IsLetterNumber(form.password)) return bll::ErrOnlyLetterNumber;
  if (!mirel::IsEmail(email)) return bll::ErrEmailError;

  domain::models::AuthUser admin;
  admin.user_name = name;
  admin.email = email;
  // The hash is derived before the lock is taken, because PBKDF2 is slow by design and would
  // otherwise hold up the other requests.
  admin.password = mirel::Pbkdf2(form.password);
  admin.is_superuser = true;
  admin.date_joined = now;

  auto* repo = uc.BackgroundAdminUC.Repository();
  // Held until the function returns, so it spans both the count and the insert. Of two concurrent
  // requests the second waits, then finds a total of 1 and gets the 403.
  std::lock_guard lock(superUserMutex());
  auto existing = repo->Administrators(nullptr);
  if (!existing.ok()) return bll::NewDatabaseError(existing.status().message());
  if (existing->total > 0) return bll::NewForbiddenError("super user exist!");
  auto [id, stored] = repo->CreateAuthUser(admin);
  if (!stored.ok()) return bll::NewDatabaseError(stored.message());
  // The record was built without an id; the one the insert gave is filled in for the answer.
  admin.id = id;
  return admin;
}

Outcome<AdminSession> AdminLogin(const UseCases& uc, const AdminLoginForm& form, int64_t now) {
  // Missing members are refused before the captcha is looked at, so a form sent without a password
  // does not use it up.
  if (form.username.empty() || form.password.empty() || form.captcha_id.empty() || form.captcha_value.empty()) {
    return bll::ErrInvalidParam;
  }
  // The captcha first, so names cannot be probed without solving one.
  if (!CheckCaptcha(uc, form.captcha_id, form.captcha_value)) return bll::ErrCaptchaVerifyError;
  // A name longer than its column holds names nobody.
  if (!FitsColumn(domain::models::AuthUserTable().schema(), "username", form.username)) {
    return bll::ErrUserNotExist;
  }
  auto* repo = uc.BackgroundAdminUC.Repository();
  auto admin = repo->GetAuthUserByName(form.username);
  if (!admin.ok()) {
    if (domain::repos::IsNotFound(admin.status())) return bll::ErrUserNotExist;
    return bll::NewDatabaseError(admin.status().message());
  }
  // The captcha is already spent at this point, so each new try after a wrong password needs a new
  // one.
  if (!mirel::PasswordMatches(form.password, admin->password)) return bll::ErrPasswordIncorrect;
  // The token comes before the login time, so a sign-in that fails here leaves last_login
  // unchanged.
  auto token = AdminToken(uc, *admin);
  if (!token.ok()) return token.error();
  // Set on the record itself, so the returned session shows the new time even when the write below
  // fails.
  admin->last_login = now;
  (void)repo->UpdateAuthUserLoginTime(*admin);
  return AdminSession{std::move(token).value(), std::move(admin).value()};
}

Outcome<domain::repos::IssuedToken> AdminToken(const UseCases& uc, const domain::models::AuthUser& admin) {
  auto token = uc.TokenUC.Repository()->New(adminSubject(admin));
  if (!token.ok()) return bll::NewInternalServerError(token.status().message());
  return std::move(token).value();
}

}  // namespace bll::ops
