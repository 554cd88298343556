// Binding of the security-group bodies both back ends take: a group with
// its rules, and the member changes. Failures are the binder's 400/107
// texts (bind.h).
#pragma once

#include <nlohmann/json.hpp>
#include <variant>

#include "bll/error.h"
#include "bll/ops/security_groups.h"
#include "platform/http/request.h"

namespace bll::backend {

// "name", "description", "company_id" (texts) and "details" (a list of
// {"id", "sg_detail", "type", "description"}); absent or null members stay
// absent. Other members are ignored.
std::variant<ops::SecurityGroupRequest, bll::Error> ReadSecurityGroupRequest(const nlohmann::json& body);

// "add" and "remove", lists of user ids, either may be missing.
std::variant<ops::SecurityGroupMembersRequest, bll::Error> ReadSecurityGroupMembersRequest(const nlohmann::json& body);

// BindJson of the request, then the reader above.
std::variant<ops::SecurityGroupRequest, bll::Error> BindSecurityGroupRequest(const platform::http::Request& req);
std::variant<ops::SecurityGroupMembersRequest, bll::Error> BindSecurityGroupMembersRequest(
    const platform::http::Request& req);

}  // namespace bll::backend
