// The mail server row: read, edit member by member, and the notification
// service told to load it again.
#include "admin/api/controllers/smtp.h"

#include <nlohmann/json.hpp>

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/views.h"
#include "bll/backend/bind.h"
#include "mirel/utils/base64.h"

namespace admin::api::controllers {
namespace {

using bll::Error;
using platform::http::Request;

// The notification service keeps the Base64 form in 45 characters, which
// holds 33 clear bytes; a longer password would be cut there.
constexpr size_t kMaxPasswordBytes = 33;

// Applies the members the body gives, in this order; the first that
// breaks its limit is the answer and nothing is changed.
std::optional<Error> applyEdit(const nlohmann::json& body, domain::models::SmtpServer* row) {
  using bll::backend::ReadField;
  domain::models::SmtpServer r = *row;
  std::optional<bool> enable, tls;
  std::optional<std::string> contact_name, description, host, account, password;
  std::optional<int64_t> port;
  if (auto e = ReadField(body, "enable", &enable)) return e;
  if (auto e = ReadField(body, "contact_name", &contact_name)) return e;
  if (auto e = ReadField(body, "description", &description)) return e;
  if (auto e = ReadField(body, "host", &host)) return e;
  if (auto e = ReadField(body, "port", &port)) return e;
  if (auto e = ReadField(body, "account", &account)) return e;
  if (auto e = ReadField(body, "tls", &tls)) return e;
  if (auto e = ReadField(body, "password", &password)) return e;
  if (enable) r.is_enable = *enable;
  if (contact_name) {
    if (contact_name->size() > 100) return bll::NewInvalidParamError("contact name length exceeded limit.");
    r.contact_name = *contact_name;
  }
  if (description) {
    if (description->size() > 100) return bll::NewInvalidParamError("description length exceeded limit.");
    r.description = *description;
  }
  if (host) {
    if (host->size() > 45) return bll::NewInvalidParamError("host length exceeded limit.");
    r.host = *host;
  }
  if (port) {
    if (*port < 0 || *port > 65535) return bll::NewInvalidParamError("Port is not in valid range..");
    r.port = *port;
  }
  if (account) {
    if (account->size() > 45) return bll::NewInvalidParamError("Account length exceeded limit.");
    r.account = *account;
  }
  if (tls) r.tls = *tls;
  if (password) {
    if (password->size() > kMaxPasswordBytes) return bll::NewInvalidParamError("Password length exceeded limit.");
    r.password = mirel::Base64Encode(*password);
  }
  *row = std::move(r);
  return std::nullopt;
}

Reply getSmtpserver(const Deps& deps, const Request&) {
  auto row = deps.domain->Cases().SmtpServerUC->Repository()->Find();
  if (!row.ok() && domain::repos::IsNotFound(row.status())) return Reply::View(nullptr);
  if (!row.ok()) return bll::NewDatabaseError(row.status().message());
  admin::msg::Json j = *admin::msg::NewSmtpServer(&*row);
  return Reply::View(j);
}

Reply editSmtpserver(const Deps& deps, const Request& req) {
  const auto& uc = *deps.domain->Cases().SmtpServerUC;
  auto stored = uc.Repository()->Find();
  const bool exists = stored.ok();
  if (!exists && !domain::repos::IsNotFound(stored.status())) return bll::NewDatabaseError(stored.status().message());
  domain::models::SmtpServer row = exists ? *stored : domain::models::SmtpServer{};
  auto bound = bll::backend::BindJson(req);
  if (auto* e = std::get_if<Error>(&bound)) return *e;
  if (auto e = applyEdit(std::get<nlohmann::json>(bound), &row)) return *e;
  auto written = exists ? uc.Repository()->Update(row) : uc.Repository()->Create(row);
  if (!written.ok()) return bll::NewDatabaseError(written.message());
  // After the first insert too: a running notification service loads the
  // row only when told.
  if (auto told = uc.NotifyMailServerChange(); !told.ok()) return bll::FromRpcFailure(told.failure());
  return Reply();
}

}  // namespace

void BindSmtp(bll::backend::RouteTable& table, const Deps& deps) {
  BindEach(table, deps,
           {
               {"GetSmtpserver", getSmtpserver},
               {"EditSmtpserver", editSmtpserver},
           });
}

}  // namespace admin::api::controllers
