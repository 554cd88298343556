// What the platform's company handlers read: the creation and edit bodies
// of a company, with the binder's 400/107 texts (bind.h) in the order the
// members are read.
#pragma once

#include <variant>

#include "bll/error.h"
#include "bll/ops/companies.h"
#include "platform/http/request.h"

namespace bll::backend {

// "name", "short_name", "pic_url", "description" (texts), "account_quota",
// "storage_quota", "expired_at" (integers), "zones" (a list of ids; null
// or absent: not given), then "admin_email" and "admin_password".
std::variant<ops::CompanyCreateRequest, bll::Error> ReadCompanyCreateRequest(const platform::http::Request& req);
// The members the creation body shares, then "admin_id".
std::variant<ops::CompanyEditRequest, bll::Error> ReadCompanyEditRequest(const platform::http::Request& req);

}  // namespace bll::backend
