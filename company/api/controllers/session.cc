// Sign-in handlers: read the request, run the step, answer.
#include "company/api/controllers/session.h"

#include <nlohmann/json.hpp>

#include "bll/backend/client_ip.h"
#include "bll/backend/ordered_reply.h"
#include "bll/backend/text_body.h"
#include "bll/ops/company_sign_in.h"
#include "bll/ops/sign_in.h"
#include "company/api/msg/errors.h"

namespace company::api::controllers {
namespace {

using bll::backend::AnswerJson;
using bll::backend::BindTexts;
using msg::Answer;
using msg::Error;
using platform::http::Request;
using platform::http::Response;
using Json = nlohmann::ordered_json;

Json tokenReply(const domain::repos::IssuedToken& t) { return Json{{"token", t.token}, {"expires", t.expires_at}}; }

void answerRetry(Response& res, const bll::ops::LoginRetry& r) {
  Json j{{"errno", r.code}};
  if (r.err_cnt) j["err_cnt"] = *r.err_cnt;
  if (r.captcha_id) j["captcha_id"] = *r.captcha_id;
  AnswerJson(res, 400, j);
  res.SetError("errno " + std::to_string(r.code));
}

}  // namespace

void BindSession(bll::backend::RouteTable& table, const Deps& deps) {
  bll::UseCases* uc = &deps.domain->Cases();
  const infras::rpc::ManageRPC* manage = &deps.domain->manage;

  table.BindOrDie("NewCaptcha", [uc](Request&, Response& res) {
    auto c = bll::ops::NewCaptcha(*uc);
    if (auto* err = std::get_if<Error>(&c)) return Answer(res, *err);
    AnswerJson(res, 200, Json{{"captcha_id", std::get<domain::models::Captcha>(c).id}});
  });

  table.BindOrDie("VerifyCaptcha", [uc](Request& req, Response& res) {
    std::string id, value;
    if (auto err = BindTexts(req, {{"captcha_id", &id}, {"captcha_value", &value}}, true)) {
      return Answer(res, *err);
    }
    // A missing member is the empty text, which never matches.
    if (!bll::ops::CheckCaptcha(*uc, id, value)) return Answer(res, bll::ErrForbidden);
    res.SetStatus(200);
  });

  table.BindOrDie("GetCaptchaImg", [uc](Request& req, Response& res) {
    std::string id = req.Param("id");
    if (id.empty()) return Answer(res, bll::ErrInvalidParam);
    auto png = bll::ops::CaptchaImage(*uc, id);
    if (!png.ok()) {
      return bll::backend::AnswerUnknownFailure(res, png.status().message());
    }
    res.SetBody(std::move(png).value(), "image/png");
  });

  table.BindOrDie("Login", [uc, now = deps.now](Request& req, Response& res) {
    bll::ops::CompanyLoginForm form;
    auto& l = form.login;
    if (auto err = BindTexts(req, {{"account", &l.account},
                                   {"email", &l.email},
                                   {"password", &l.password},
                                   {"os_type", &l.os_type},
                                   {"os_detail", &l.os_detail},
                                   {"captcha_id", &form.captcha_id},
                                   {"captcha_value", &form.captcha_value}})) {
      return Answer(res, *err);
    }
    auto outcome = bll::ops::CompanyLogin(*uc, form, bll::backend::ClientIp(req), now());
    if (auto* err = std::get_if<Error>(&outcome)) return Answer(res, *err);
    if (auto* retry = std::get_if<bll::ops::LoginRetry>(&outcome)) return answerRetry(res, *retry);
    const auto& s = std::get<bll::ops::CompanySession>(outcome);
    Json reply = tokenReply(s.token);
    reply["userinfo"] = Json{{"id", s.user.id},
                             {"name", s.user.user_name},
                             {"pic_url", s.user.pic_url},
                             {"company_role", s.user.company_role}};
    AnswerJson(res, 200, reply);
  });

  table.BindOrDie("TokenRefresh", [uc](Request& req, Response& res) {
    const auto& caller = Caller(req);
    auto token = bll::ops::CompanyToken(*uc, caller);
    if (auto* err = std::get_if<Error>(&token)) return Answer(res, *err);
    Json reply = tokenReply(std::get<domain::repos::IssuedToken>(token));
    reply["userinfo"] = Json{{"id", caller.id}, {"name", caller.user_name}, {"pic_url", caller.pic_url}};
    AnswerJson(res, 200, reply);
  });

  // Tokens are not recorded, so there is nothing to revoke: the presented
  // one stays valid until it expires.
  table.BindOrDie("Logout", [](Request&, Response& res) { res.SetStatus(200); });

  table.BindOrDie("Password", [manage](Request& req, Response& res) {
    const auto& caller = Caller(req);
    bll::ops::OwnPasswordForm form;
    if (auto err = BindTexts(req, {{"old_password", &form.old_password},
                                   {"new_password", &form.new_password},
                                   {"new_password2", &form.new_password2}})) {
      return Answer(res, *err);
    }
    if (auto err = bll::ops::ChangeOwnPassword(*manage, caller, form)) return Answer(res, *err);
    res.SetStatus(200);
  });
}

}  // namespace company::api::controllers
