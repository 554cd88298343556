// What the security-group handlers of both back ends read: a group with its
// rules, the member changes, and the two lists' queries. Body failures are
// the binder's 400/107 texts (bind.h).
#pragma once

#include <nlohmann/json.hpp>

#include "bll/error.h"
#include "bll/ops/security_groups.h"
#include "domain/repos/queries.h"
#include "platform/http/request.h"

namespace bll::backend {

// The JSON body's "name", "description", "company_id" (texts) and
// "details" (a list of {"id", "sg_detail", "type", "description"}); absent
// or null members stay absent. Other members are ignored.
bll::Outcome<ops::SecurityGroupRequest> ReadSecurityGroupRequest(const platform::http::Request& req);

// The JSON body's "add" and "remove", lists of user ids, either may be
// missing.
bll::Outcome<ops::SecurityGroupMembersRequest> ReadSecurityGroupMembersRequest(const platform::http::Request& req);

// Whose lists are read: the platform's or a company caller's.
enum class GroupListReader { kPlatform, kCompany };

// In the order the checks run: the paging (400/107 with the paging error's
// text form as errmsg), then "order_by": the platform refuses a key that
// is not a sort key (400/107 "invalid param"); a company caller's key goes
// through CompanySortKey against security_group (dropped, never refused).
// Then the platform reads "with_detail", "with_company" and "company"; a
// company caller "filter" and "with_detail".
bll::Outcome<domain::repos::SecurityGroupQuery> ReadSecurityGroupListRequest(const platform::http::Request& req,
                                                                             GroupListReader reader);

// A group's member list: the paging and "order_by" as above, the company's
// key checked against the user table.
bll::Outcome<domain::repos::BaseQuery> ReadSecurityGroupMemberListRequest(const platform::http::Request& req,
                                                                          GroupListReader reader);

}  // namespace bll::backend
