// The mail server steps.
#include "bll/ops/smtp.h"

#include "mirel/utils/base64.h"

namespace bll::ops {
namespace {

// The notification service keeps the Base64 form in 45 characters, which
// holds 33 clear bytes; a longer password would be cut there.
constexpr size_t kMaxPasswordBytes = 33;

// Applies the members `e` gives, in this order; the first that breaks its
// limit is the answer and nothing is changed.
std::optional<bll::Error> applyEdit(const SmtpServerEdit& e, domain::models::SmtpServer* row) {
  domain::models::SmtpServer r = *row;
  if (e.enable) r.is_enable = *e.enable;
  if (e.contact_name) {
    if (e.contact_name->size() > 100) return bll::NewInvalidParamError("contact name length exceeded limit.");
    r.contact_name = *e.contact_name;
  }
  if (e.description) {
    if (e.description->size() > 100) return bll::NewInvalidParamError("description length exceeded limit.");
    r.description = *e.description;
  }
  if (e.host) {
    if (e.host->size() > 45) return bll::NewInvalidParamError("host length exceeded limit.");
    r.host = *e.host;
  }
  if (e.port) {
    if (*e.port < 0 || *e.port > 65535) return bll::NewInvalidParamError("Port is not in valid range..");
    r.port = *e.port;
  }
  if (e.account) {
    if (e.account->size() > 45) return bll::NewInvalidParamError("Account length exceeded limit.");
    r.account = *e.account;
  }
  if (e.tls) r.tls = *e.tls;
  if (e.password) {
    if (e.password->size() > kMaxPasswordBytes) return bll::NewInvalidParamError("Password length exceeded limit.");
    r.password = mirel::Base64Encode(*e.password);
  }
  *row = std::move(r);
  return std::nullopt;
}

}  // namespace

bll::Outcome<std::optional<domain::models::SmtpServer>> GetSmtpServer(UseCases& uc) {
  auto row = uc.SmtpServerUC->Repository()->Find();
  if (!row.ok() && domain::repos::IsNotFound(row.status())) return std::optional<domain::models::SmtpServer>();
  if (!row.ok()) return bll::NewDatabaseError(row.status().message());
  return std::optional<domain::models::SmtpServer>(std::move(row).value());
}

std::optional<bll::Error> EditSmtpServer(UseCases& uc, const bll::Outcome<SmtpServerEdit>& edit) {
  const auto& smtp = *uc.SmtpServerUC;
  auto stored = smtp.Repository()->Find();
  const bool exists = stored.ok();
  if (!exists && !domain::repos::IsNotFound(stored.status())) return bll::NewDatabaseError(stored.status().message());
  domain::models::SmtpServer row = exists ? *stored : domain::models::SmtpServer{};
  if (!edit.ok()) return edit.error();
  if (auto e = applyEdit(edit.value(), &row)) return e;
  auto written = exists ? smtp.Repository()->Update(row) : smtp.Repository()->Create(row);
  if (!written.ok()) return bll::NewDatabaseError(written.message());
  // After the first insert too: a running notification service loads the
  // row only when told.
  if (auto told = smtp.NotifyMailServerChange(); !told.ok()) return bll::FromRpcFailure(told.failure());
  return std::nullopt;
}

}  // namespace bll::ops
