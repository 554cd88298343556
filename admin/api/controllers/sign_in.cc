// Sign-in handlers: read the request, run the step, answer.
#include "admin/api/controllers/sign_in.h"

#include <nlohmann/json.hpp>

#include "bll/backend/answer.h"
#include "bll/backend/ordered_reply.h"
#include "bll/backend/text_body.h"
#include "bll/ops/sign_in.h"

namespace admin::api::controllers {
namespace {

using bll::backend::AnswerError;
using bll::backend::AnswerJson;
using bll::backend::BindTexts;
using platform::http::Request;
using platform::http::Response;
using Json = nlohmann::ordered_json;

Json tokenReply(const domain::repos::IssuedToken& t) { return Json{{"token", t.token}, {"expires", t.expires_at}}; }

}  // namespace

void BindSignIn(bll::backend::RouteTable& table, const Deps& deps) {
  bll::UseCases* uc = &deps.domain->Cases();

  table.BindOrDie("GetInformation", [uc](Request&, Response& res) {
    auto info = bll::ops::GetInformation(*uc);
    if (auto* err = std::get_if<bll::Error>(&info)) return AnswerError(res, *err);
    const auto& i = std::get<bll::ops::Information>(info);
    AnswerJson(
        res, 200,
        Json{{"version", i.version}, {"server_name", i.server_name}, {"has_administrator", i.has_administrator}});
  });

  table.BindOrDie("CreateSuperUser", [uc, now = deps.now](Request& req, Response& res) {
    bll::ops::SuperUserForm form;
    if (auto err =
            BindTexts(req, {{"username", &form.username}, {"password", &form.password}, {"email", &form.email}})) {
      return AnswerError(res, *err);
    }
    auto created = bll::ops::CreateSuperUser(*uc, form, now());
    if (auto* err = std::get_if<bll::Error>(&created)) return AnswerError(res, *err);
    const auto& a = std::get<domain::models::AuthUser>(created);
    AnswerJson(res, 200, Json{{"id", a.id}, {"username", a.user_name}, {"email", a.email}});
  });

  table.BindOrDie("GetCaptcha", [uc](Request&, Response& res) {
    auto c = bll::ops::NewCaptcha(*uc);
    if (auto* err = std::get_if<bll::Error>(&c)) return AnswerError(res, *err);
    AnswerJson(res, 200, Json{{"captcha_id", std::get<domain::models::Captcha>(c).id}});
  });

  table.BindOrDie("VerifyCaptcha", [uc](Request& req, Response& res) {
    auto body = req.JsonBody();
    if (!body.ok() || !body->is_object()) return AnswerError(res, bll::ErrInvalidParam);
    auto id = body->find("captcha_id");
    auto value = body->find("captcha_value");
    if (id == body->end() || value == body->end() || !id->is_string() || !value->is_string()) {
      return AnswerError(res, bll::ErrInvalidParam);
    }
    if (!bll::ops::CheckCaptcha(*uc, id->get<std::string>(), value->get<std::string>())) {
      return AnswerError(res, bll::ErrCaptchaVerifyError);
    }
    res.SetStatus(200);
  });

  table.BindOrDie("GetCaptchaImg", [uc](Request& req, Response& res) {
    std::string id = req.Param("id");
    if (id.empty()) return AnswerError(res, bll::ErrInvalidParam);
    auto png = bll::ops::CaptchaImage(*uc, id);
    if (!png.ok()) {
      return bll::backend::AnswerUnknownFailure(res, png.status().message());
    }
    res.SetBody(std::move(png).value(), "image/png");
  });

  table.BindOrDie("Login", [uc, now = deps.now](Request& req, Response& res) {
    bll::ops::AdminLoginForm form;
    if (auto err = BindTexts(req, {{"username", &form.username},
                                   {"password", &form.password},
                                   {"captcha_id", &form.captcha_id},
                                   {"captcha_value", &form.captcha_value}})) {
      return AnswerError(res, *err);
    }
    auto session = bll::ops::AdminLogin(*uc, form, now());
    if (auto* err = std::get_if<bll::Error>(&session)) return AnswerError(res, *err);
    const auto& s = std::get<bll::ops::AdminSession>(session);
    Json reply = tokenReply(s.token);
    reply["userinfo"] =
        Json{{"username", s.admin.user_name}, {"email", s.admin.email}, {"is_superuser", s.admin.is_superuser}};
    AnswerJson(res, 200, reply);
  });

  table.BindOrDie("TokenRefresh", [uc](Request& req, Response& res) {
    auto token = bll::ops::AdminToken(*uc, Caller(req));
    if (auto* err = std::get_if<bll::Error>(&token)) return AnswerError(res, *err);
    AnswerJson(res, 200, tokenReply(std::get<domain::repos::IssuedToken>(token)));
  });

  // Tokens are not recorded, so there is nothing to revoke: the presented
  // one stays valid until it expires.
  table.BindOrDie("Logout", [](Request&, Response& res) { res.SetStatus(200); });
}

}  // namespace admin::api::controllers
