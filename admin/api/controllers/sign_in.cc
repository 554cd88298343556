// Sign-in handlers: read the request, run the step, answer.
#include "admin/api/controllers/sign_in.h"

#include <nlohmann/json.hpp>

#include "admin/api/controllers/bind.h"
#include "bll/backend/session_requests.h"
#include "bll/ops/sign_in.h"

namespace admin::api::controllers {
namespace {

using bll::backend::BindTexts;
using platform::http::Request;
using Json = nlohmann::ordered_json;

// Answers the sign-in routes, from server information and the superuser form to captcha, login,
// refresh and logout. A client gets a captcha id, loads the picture for it, and sends id and value
// along with its login. tokenReply gives login and refresh the same "token" and "expires" keys.
// Input is checked before an operation runs. Only TokenRefresh calls Caller, so it is the one
// handler here that needs the token check to have run.
Json tokenReply(const domain::repos::IssuedToken& t) { return Json{{"token", t.token}, {"expires", t.expires_at}}; }

}  // namespace

void BindSignIn(bll::backend::RouteTable& table, const Deps& deps) {
  using Scope = bll::ops::Scope;

  Bind(table, deps, "GetInformation", [](bll::UseCases& uc, const Scope&, Request&) {
    return Reply::Of(bll::ops::GetInformation(uc), [](const bll::ops::Information& i) {
      return Json{{"version", i.version}, {"server_name", i.server_name}, {"has_administrator", i.has_administrator}};
    });
  });

  Bind(table, deps, "CreateSuperUser", [now = deps.now](bll::UseCases& uc, const Scope&, Request& req) -> Reply {
    bll::ops::SuperUserForm form;
    // BindTexts fills the form through these pointers, so the form may be used only once no error
    // came back.
    if (auto err =
            BindTexts(req, {{"username", &form.username}, {"password", &form.password}, {"email", &form.email}})) {
      return *err;
    }
    // The answer is picked field by field, so only the id, name and email of the new account are
    // sent.
    return Reply::Of(bll::ops::CreateSuperUser(uc, form, now()), [](const domain::models::AuthUser& a) {
      return Json{{"id", a.id}, {"username", a.user_name}, {"email", a.email}};
    });
  });

  Bind(table, deps, "GetCaptcha", [](bll::UseCases& uc, const Scope&, Request&) {
    // Only the id is answered; the picture is fetched separately through GetCaptchaImg.
    return Reply::Of(bll::ops::NewCaptcha(uc), [](const domain::models::Captcha& c) {
      return Json{{"captcha_id", c.id}};
    });
  });

  Bind(table, deps, "VerifyCaptcha", [](bll::UseCases& uc, const Scope&, Request& req) -> Reply {
    auto body = req.JsonBody();
    // A body that does not parse and one that parses to something else, such as an array, are
    // refused alike before the keys are looked up.
    if (!body.ok() || !body->is_object()) return bll::ErrInvalidParam;
    auto id = body->find("captcha_id");
    auto value = body->find("captcha_value");
    // The type tests must come before get<std::string>(), which throws on other types:
    // {"captcha_id": "a", "captcha_value": 1234} is answered with ErrInvalidParam.
    if (id == body->end() || value == body->end() || !id->is_string() || !value->is_string()) {
      return bll::ErrInvalidParam;
    }
    // A well-formed but wrong captcha gets an error of its own, so the console can tell it from a
    // malformed request.
    if (!bll::ops::CheckCaptcha(uc, id->get<std::string>(), value->get<std::string>())) {
      return bll::ErrCaptchaVerifyError;
    }
    return Reply();
  });

  Bind(table, deps, "GetCaptchaImg", [](bll::UseCases& uc, const Scope&, Request& req) -> Reply {
    std::string id = req.Param("id");
    if (id.empty()) return bll::ErrInvalidParam;
    auto png = bll::ops::CaptchaImage(uc, id);
    // The failure's message is passed on without sorting by cause, so an unknown id is not told
    // apart from other failures here.
    if (!png.ok()) return Reply::UnknownFailure(png.status().message());
    return Reply::Bytes(std::move(png).value(), "image/png");
  });

  Bind(table, deps, "Login", [now = deps.now](bll::UseCases& uc, const Scope&, Request& req) -> Reply {
    bll::ops::AdminLoginForm form;
    // The captcha fields travel with the credentials, so AdminLogin gets both in one call.
    if (auto err = BindTexts(req, {{"username", &form.username},
                                   {"password", &form.password},
                                   {"captcha_id", &form.captcha_id},
                                   {"captcha_value", &form.captcha_value}})) {
      return *err;
    }
    return Reply::Of(bll::ops::AdminLogin(uc, form, now()), [](const bll::ops::AdminSession& s) {
      // Starts from the shared token keys and appends "userinfo", which comes after them because
      // the JSON type keeps insertion order.
      Json reply = tokenReply(s.token);
      reply["userinfo"] =
          Json{{"username", s.admin.user_name}, {"email", s.admin.email}, {"is_superuser", s.admin.is_superuser}};
      return reply;
    });
  });

  Bind(table, deps, "TokenRefresh", [](bll::UseCases& uc, const Scope&, Request& req) {
    // The new token is made for the administrator the token check stored; nothing is read from the
    // body.
    return Reply::Of(bll::ops::AdminToken(uc, Caller(req)), tokenReply);
  });

  // Tokens are not recorded, so there is nothing to revoke: the presented
  // one stays valid until it expires.
  Bind(table, deps, "Logout", [](bll::UseCases&, const Scope&, Request&) { return Reply(); });
}

}  // namespace admin::api::controllers
