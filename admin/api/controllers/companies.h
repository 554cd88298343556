// The platform's company handlers: list, create, read, edit and delete
// companies, and the progress of a company deletion.
#pragma once

#include "admin/api/controllers/controller.h"
#include "bll/backend/route_table.h"

namespace admin::api::controllers {

// Binds GetCompanies, CreateCompanies, GetCompany, EditCompany,
// DeleteCompany and GetDeleteTasks. The expiry runs that GetCompany starts
// live as long as the bound handlers.
void BindCompanies(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
