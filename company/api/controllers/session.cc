// Sign-in handlers: read the request, run the step, answer.
#include "company/api/controllers/session.h"

#include <nlohmann/json.hpp>

#include "bll/backend/client_ip.h"
#include "bll/backend/session_requests.h"
#include "bll/ops/company_sign_in.h"
#include "bll/ops/sign_in.h"
#include "company/api/controllers/bind.h"

namespace company::api::controllers {
namespace {

using bll::Error;
using bll::backend::BindTexts;
using platform::http::Request;
using Json = nlohmann::ordered_json;

// Start of the answer for both Login and TokenRefresh. Each appends its own "userinfo" afterwards,
// and the ordered JSON keeps "token" and "expires" in front of it.
Json tokenReply(const domain::repos::IssuedToken& t) { return Json{{"token", t.token}, {"expires", t.expires_at}}; }

// A refused sign-in that carries more than an error code, so it is built as a view with status 400
// and not as an Error. The two optional members are written only when set: code 5 with err_cnt 2
// and no captcha gives {"errno":5,"err_cnt":2}, and the log text is "errno 5".
Reply retryReply(const bll::ops::LoginRetry& r) {
  Json j{{"errno", r.code}};
  if (r.err_cnt) j["err_cnt"] = *r.err_cnt;
  if (r.captcha_id) j["captcha_id"] = *r.captcha_id;
  return Reply::View(std::move(j), 400).WithLogText("errno " + std::to_string(r.code));
}

}  // namespace

// The four handlers bound with BindOpen get no scope and do not read the caller; the three bound
// with Bind get a scope and may use Caller(req). A handler that needs the caller belongs in the
// second group.
void BindSession(bll::backend::RouteTable& table, const Deps& deps) {
  using Scope = bll::ops::Scope;

  BindOpen(table, deps, "NewCaptcha", [](bll::UseCases& uc, Request&) {
    return Reply::Of(bll::ops::NewCaptcha(uc), [](const domain::models::Captcha& c) {
      return Json{{"captcha_id", c.id}};
    });
  });

  BindOpen(table, deps, "VerifyCaptcha", [](bll::UseCases& uc, Request& req) -> Reply {
    std::string id, value;
    if (auto err = BindTexts(req, {{"captcha_id", &id}, {"captcha_value", &value}}, true)) return *err;
    // A missing member is the empty text, which never matches.
    if (!bll::ops::CheckCaptcha(uc, id, value)) return bll::ErrForbidden;
    return Reply();
  });

  BindOpen(table, deps, "GetCaptchaImg", [](bll::UseCases& uc, Request& req) -> Reply {
    std::string id = req.Param("id");
    if (id.empty()) return bll::ErrInvalidParam;
    auto png = bll::ops::CaptchaImage(uc, id);
    if (!png.ok()) return Reply::UnknownFailure(png.status().message());
    return Reply::Bytes(std::move(png).value(), "image/png");
  });

  // The clock is captured by value because the handler runs after this function has returned, when
  // the `deps` reference may no longer be valid.
  BindOpen(table, deps, "Login", [now = deps.now](bll::UseCases& uc, Request& req) -> Reply {
    bll::ops::CompanyLoginForm form;
    auto& l = form.login;
    // BindTexts writes through these pointers into `form`, so `form` has to be declared before the
    // call and outlive it. An error ends the request before any sign-in step runs.
    if (auto err = BindTexts(req, {{"account", &l.account},
                                   {"email", &l.email},
                                   {"password", &l.password},
                                   {"os_type", &l.os_type},
                                   {"os_detail", &l.os_detail},
                                   {"captcha_id", &form.captcha_id},
                                   {"captcha_value", &form.captcha_value}})) {
      return *err;
    }
    // Three outcomes are told apart below: an error, a retry answer and a session.
    auto outcome = bll::ops::CompanyLogin(uc, form, bll::backend::ClientIp(req), now());
    if (!outcome.ok()) return outcome.error();
    // The retry case has to be handled before the std::get below, which throws when the variant
    // holds the other type.
    if (auto* retry = std::get_if<bll::ops::LoginRetry>(&outcome.value())) return retryReply(*retry);
    const auto& s = std::get<bll::ops::CompanySession>(outcome.value());
    Json reply = tokenReply(s.token);
    reply["userinfo"] = Json{{"id", s.user.id},
                             {"name", s.user.user_name},
                             {"pic_url", s.user.pic_url},
                             {"company_role", s.user.company_role}};
    return Reply::View(std::move(reply));
  });

  Bind(table, deps, "TokenRefresh", [](bll::UseCases& uc, const Scope&, Request& req) {
    const auto& caller = Caller(req);
    return Reply::Of(bll::ops::CompanyToken(uc, caller), [&caller](const domain::repos::IssuedToken& token) {
      Json reply = tokenReply(token);
      // Unlike the Login answer, this one has no "company_role".
      reply["userinfo"] = Json{{"id", caller.id}, {"name", caller.user_name}, {"pic_url", caller.pic_url}};
      return reply;
    });
  });

  // Tokens are not recorded, so there is nothing to revoke: the presented
  // one stays valid until it expires.
  Bind(table, deps, "Logout", [](bll::UseCases&, const Scope&, Request&) { return Reply(); });

  Bind(table, deps, "Password", [domain = deps.domain](bll::UseCases&, const Scope&, Request& req) -> Reply {
    bll::ops::OwnPasswordForm form;
    if (auto err = BindTexts(req, {{"old_password", &form.old_password},
                                   {"new_password", &form.new_password},
                                   {"new_password2", &form.new_password2}})) {
      return *err;
    }
    // The user whose password changes is the caller; the form has no member that names a user.
    return bll::ops::ChangeOwnPassword(domain->manage, Caller(req), form);
  });
}

}  // namespace company::api::controllers
