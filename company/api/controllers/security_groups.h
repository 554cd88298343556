// The company back end's security-group handlers: the groups of the
// caller's own company, their rules and their members.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// GetSecurityGroups, CreateSecurityGroup, GetSecurityGroup,
// EditSecurityGroup, DeleteSecurityGroup, GetSecurityGroupMembers and
// EditSecurityGroupMembers.
void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
