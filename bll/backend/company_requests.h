// What the company handlers read: on the platform the creation and edit
// bodies of a company, its list and one company; on the company back end
// the edit of its own company and of its members' roles, and its zone and
// member lists; with the binder's 400/107 texts (bind.h) in the order the
// members are read.
#pragma once

#include <vector>

#include "bll/error.h"
#include "bll/ops/companies.h"
#include "bll/ops/company_presentation.h"
#include "domain/repos/queries.h"
#include "platform/http/request.h"

namespace bll::backend {

// "name", "short_name", "pic_url", "description" (texts), "account_quota",
// "storage_quota", "expired_at" (integers), "zones" (a list of ids; null
// or absent: not given), then "admin_email" and "admin_password".
bll::Outcome<ops::CompanyCreateRequest> ReadCompanyCreateRequest(const platform::http::Request& req);
// The members the creation body shares, then "admin_id".
bll::Outcome<ops::CompanyEditRequest> ReadCompanyEditRequest(const platform::http::Request& req);

// The platform's company list: "filter", then the paging (400/107 with the
// paging error's text form as errmsg), "with_zone", "with_stat", and
// "order_by" (not a sort key: 400/107 "invalid param"; absent: oldest
// first).
bll::Outcome<ops::CompanyListRequest> ReadCompanyListRequest(const platform::http::Request& req);
// The path's "id", "with_stat" and "with_zone".
ops::CompanyRequest ReadCompanyRequest(const platform::http::Request& req);

// "name", "short_name", "pic_url", "description" (texts, each optional).
bll::Outcome<ops::CompanyPresentation> ReadCompanyPresentationRequest(const platform::http::Request& req);
// A JSON array of {"user_id", "company_role"}.
bll::Outcome<std::vector<domain::repos::CompanyMemberRole>> ReadMemberRolesRequest(const platform::http::Request& req);

// The company's own lists, in the order the checks run: the paging
// (400/107 with the paging error's text form as errmsg), then a non-empty
// "order_by" as the only sort key, one of the list's keys (ListSortKey's
// refusal otherwise). The members' list sorts oldest first by default and
// then reads "filter" and "only_manager".
bll::Outcome<domain::repos::ZoneQuery> ReadOwnZoneListRequest(const platform::http::Request& req);
bll::Outcome<domain::repos::CompanyMembersQuery> ReadOwnMemberListRequest(const platform::http::Request& req);

}  // namespace bll::backend
