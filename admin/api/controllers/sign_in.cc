// Sign-in handlers: read the request, run the step, answer.
#include "admin/api/controllers/sign_in.h"

#include <nlohmann/json.hpp>

#include "bll/backend/answer.h"
#include "bll/backend/bind.h"
#include "bll/ops/sign_in.h"

namespace admin::api::controllers {
namespace {

using bll::backend::AnswerError;
using bll::backend::BindJson;
using bll::backend::ReadField;
using platform::http::Request;
using platform::http::Response;
using Json = nlohmann::ordered_json;

// Reads the text members `keys` of the body into `outs`, in order; the
// binder's error on the first failure.
std::optional<msg::Error> bindTexts(const Request& req, std::initializer_list<std::pair<const char*, std::string*>> keys) {
  auto body = BindJson(req);
  if (auto* err = std::get_if<msg::Error>(&body)) return *err;
  const auto& json = std::get<nlohmann::json>(body);
  for (const auto& [key, out] : keys) {
    if (auto err = ReadField(json, key, out)) return err;
  }
  return std::nullopt;
}

// Answers 200 with the members in the order written.
void answerJson(Response& res, const Json& j) {
  res.SetStatus(200);
  res.SetBody(j.dump(-1, ' ', false, Json::error_handler_t::replace), std::string(platform::http::kJsonContentType));
}

Json tokenReply(const domain::repos::IssuedToken& t) { return Json{{"token", t.token}, {"expires", t.expires_at}}; }

}  // namespace

void BindSignIn(bll::backend::RouteTable& table, const Deps& deps) {
  bll::UseCases* uc = &deps.domain->Cases();

  table.BindOrDie("GetInformation", [uc](Request&, Response& res) {
    auto info = bll::ops::GetInformation(*uc);
    if (auto* err = std::get_if<msg::Error>(&info)) return AnswerError(res, *err);
    const auto& i = std::get<bll::ops::Information>(info);
    answerJson(res, Json{{"version", i.version}, {"server_name", i.server_name},
                          {"has_administrator", i.has_administrator}});
  });

  table.BindOrDie("CreateSuperUser", [uc, now = deps.now](Request& req, Response& res) {
    bll::ops::SuperUserForm form;
    if (auto err = bindTexts(req, {{"username", &form.username}, {"password", &form.password},
                                   {"email", &form.email}})) {
      return AnswerError(res, *err);
    }
    auto created = bll::ops::CreateSuperUser(*uc, form, now());
    if (auto* err = std::get_if<msg::Error>(&created)) return AnswerError(res, *err);
    const auto& a = std::get<domain::models::AuthUser>(created);
    answerJson(res, Json{{"id", a.id}, {"username", a.user_name}, {"email", a.email}});
  });

  table.BindOrDie("GetCaptcha", [uc](Request&, Response& res) {
    auto c = bll::ops::NewCaptcha(*uc);
    if (auto* err = std::get_if<msg::Error>(&c)) return AnswerError(res, *err);
    answerJson(res, Json{{"captcha_id", std::get<domain::models::Captcha>(c).id}});
  });

  table.BindOrDie("VerifyCaptcha", [uc](Request& req, Response& res) {
    auto body = req.JsonBody();
    if (!body.ok() || !body->is_object()) return AnswerError(res, msg::ErrInvalidParam);
    auto id = body->find("captcha_id");
    auto value = body->find("captcha_value");
    if (id == body->end() || value == body->end() || !id->is_string() || !value->is_string()) {
      return AnswerError(res, msg::ErrInvalidParam);
    }
    if (!bll::ops::CheckCaptcha(*uc, id->get<std::string>(), value->get<std::string>())) {
      return AnswerError(res, msg::ErrCaptchaVerifyError);
    }
    res.SetStatus(200);
  });

  table.BindOrDie("GetCaptchaImg", [uc](Request& req, Response& res) {
    std::string id = req.Param("id");
    if (id.empty()) return AnswerError(res, msg::ErrInvalidParam);
    auto png = bll::ops::CaptchaImage(*uc, id);
    if (!png.ok()) {
      // Not one of the table's errors: answered as the server answers any
      // failure it does not know.
      res.SetError(png.status().message());
      res.SetJson(500, Json{{"message", "Internal Server Error"}});
      return;
    }
    res.SetBody(std::move(png).value(), "image/png");
  });

  table.BindOrDie("Login", [uc, now = deps.now](Request& req, Response& res) {
    bll::ops::AdminLoginForm form;
    if (auto err = bindTexts(req, {{"username", &form.username}, {"password", &form.password},
                                   {"captcha_id", &form.captcha_id}, {"captcha_value", &form.captcha_value}})) {
      return AnswerError(res, *err);
    }
    auto session = bll::ops::AdminLogin(*uc, form, now());
    if (auto* err = std::get_if<msg::Error>(&session)) return AnswerError(res, *err);
    const auto& s = std::get<bll::ops::AdminSession>(session);
    Json reply = tokenReply(s.token);
    reply["userinfo"] = Json{{"username", s.admin.user_name}, {"email", s.admin.email},
                             {"is_superuser", s.admin.is_superuser}};
    answerJson(res, reply);
  });

  table.BindOrDie("TokenRefresh", [uc](Request& req, Response& res) {
    auto token = bll::ops::AdminToken(*uc, Caller(req));
    if (auto* err = std::get_if<msg::Error>(&token)) return AnswerError(res, *err);
    answerJson(res, tokenReply(std::get<domain::repos::IssuedToken>(token)));
  });

  // Tokens are not recorded, so there is nothing to revoke: the presented
  // one stays valid until it expires.
  table.BindOrDie("Logout", [](Request&, Response& res) { res.SetStatus(200); });
}

}  // namespace admin::api::controllers
