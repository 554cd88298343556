// The platform back end's security-group handlers: groups of every
// company, their rules and their members.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// GetSecurityGroups, CreateSecurityGroups, GetSecurityGroup,
// EditSecurityGroup, DeleteSecurityGroup, GetSecurityGroupMembers and
// EditSecurityGroupMembers.
void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
