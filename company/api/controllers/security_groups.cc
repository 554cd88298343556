// Security-group handlers of a company administrator: the handlers both
// back ends share, with the company's list readers and views. A group of
// another company is answered as a missing one.
#include "company/api/controllers/security_groups.h"

#include "bll/backend/handlers.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps) {
  bll::backend::handlers::SecurityGroupViews views;
  views.group = [](const domain::models::SecurityGroup& g) { return msg::Json(*msg::NewSecurityGroup(&g)); };
  views.member = [](const domain::models::User& u, const domain::models::SecurityGroup&) {
    return msg::Json(*msg::NewUser(&u));
  };
  views.lists = bll::backend::GroupListReader::kCompany;
  bll::backend::handlers::BindSecurityGroups(
      [&](const char* name, bll::backend::handlers::Handler fn) { Bind(table, deps, name, std::move(fn)); },
      std::move(views), "CreateSecurityGroup");
}

}  // namespace company::api::controllers
