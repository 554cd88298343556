// Security-group handlers on the platform: the handlers both back ends
// share, with the platform's list readers and views.
#include "admin/api/controllers/security_groups.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/handlers.h"

namespace admin::api::controllers {

void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps) {
  bll::backend::handlers::SecurityGroupViews views;
  views.group = [](const domain::models::SecurityGroup& g) { return msg::Json(*msg::NewSecurityGroup(&g)); };
  views.member = [](const domain::models::User& u, const domain::models::SecurityGroup& g) {
    auto view = msg::NewUser(&u);
    view->security_group = g;
    return msg::Json(*view);
  };
  views.lists = bll::backend::GroupListReader::kPlatform;
  bll::backend::handlers::BindSecurityGroups(
      [&](const char* name, bll::backend::handlers::Handler fn) { Bind(table, deps, name, std::move(fn)); },
      std::move(views), "CreateSecurityGroups");
}

}  // namespace admin::api::controllers
