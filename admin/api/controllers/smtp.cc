// The mail server row: read the request, run the mail server step, answer.
#include "admin/api/controllers/smtp.h"

#include <nlohmann/json.hpp>

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/bind.h"
#include "bll/ops/smtp.h"

namespace admin::api::controllers {
namespace {

using bll::Error;
using platform::http::Request;

// The members the body gives, read in this order; the first of the wrong
// type is the refusal.
bll::Outcome<bll::ops::SmtpServerEdit> readEdit(const Request& req) {
  using bll::backend::ReadField;
  auto bound = bll::backend::BindJson(req);
  if (!bound.ok()) return bound.error();
  const auto& body = bound.value();
  bll::ops::SmtpServerEdit e;
  if (auto err = ReadField(body, "enable", &e.enable)) return *err;
  if (auto err = ReadField(body, "contact_name", &e.contact_name)) return *err;
  if (auto err = ReadField(body, "description", &e.description)) return *err;
  if (auto err = ReadField(body, "host", &e.host)) return *err;
  if (auto err = ReadField(body, "port", &e.port)) return *err;
  if (auto err = ReadField(body, "account", &e.account)) return *err;
  if (auto err = ReadField(body, "tls", &e.tls)) return *err;
  if (auto err = ReadField(body, "password", &e.password)) return *err;
  return e;
}

}  // namespace

void BindSmtp(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetSmtpserver", [](bll::UseCases& uc, const bll::ops::Scope&, Request&) {
    return Reply::Of(bll::ops::GetSmtpServer(uc), [](const auto& row) -> admin::msg::Json {
      if (!row) return nullptr;
      return *admin::msg::NewSmtpServer(&*row);
    });
  });
  Bind(table, deps, "EditSmtpserver", [](bll::UseCases& uc, const bll::ops::Scope&, Request& req) {
    return Reply(bll::ops::EditSmtpServer(uc, readEdit(req)));
  });
}

}  // namespace admin::api::controllers
