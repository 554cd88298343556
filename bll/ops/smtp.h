// The mail server row the notification service sends through: read, edit
// member by member, and the notification service told to load it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bll/error.h"
#include "bll/use_case_registry.h"
#include "domain/models/settings.h"

namespace bll::ops {

// The members a body gives; an absent one stays as stored.
struct SmtpServerEdit {
  std::optional<bool> enable, tls;
  std::optional<std::string> contact_name, description, host, account, password;
  std::optional<int64_t> port;
};

// The stored row; none (not an error) when no row was ever written.
// 500/151 with the text on another failure.
bll::Outcome<std::optional<domain::models::SmtpServer>> GetSmtpServer(UseCases& uc);

// Reads the stored row (500/151 with the text; a missing row is created),
// then the bound body (its refusal), applies the members in the order of
// SmtpServerEdit's checks (400/107 for the first that breaks its limit,
// nothing changed), writes the row (500/151) and tells the notification
// service to load it (its error). REQUIRES: uc.SmtpServerUC.
std::optional<bll::Error> EditSmtpServer(UseCases& uc, const bll::Outcome<SmtpServerEdit>& edit);

}  // namespace bll::ops
