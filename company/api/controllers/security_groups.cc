// Security-group handlers of a company administrator: the handlers both
// back ends share, with the company's list readers and views. A group of
// another company is answered as a missing one.
#include "company/api/controllers/security_groups.h"

#include "bll/backend/handlers.h"
#include "bll/backend/params.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps) {
  using platform::http::Request;
  bll::backend::handlers::SecurityGroupViews views;
  views.group = [](const domain::models::SecurityGroup& g) { return msg::Json(*msg::NewSecurityGroup(&g)); };
  views.member = [](const domain::models::User& u, const domain::models::SecurityGroup&) {
    return msg::Json(*msg::NewUser(&u));
  };
  // A sort key that is not one of the table's columns is dropped.
  views.read_page = [](const Request& req, const platform::db::Schema& table, domain::repos::BaseQuery* q) {
    auto page = bll::backend::GetPagination(req);
    if (page.error) return std::optional(bll::NewInvalidParamError(page.error->Text()));
    if (page.pagination) std::tie(q->limit, q->offset) = page.pagination->LimitOffset();
    if (auto key = bll::backend::CompanySortKey(req.Query("order_by"), table)) q->orders.push_back(*key);
    return std::optional<bll::Error>();
  };
  views.read_filters = [](const Request& req, domain::repos::SecurityGroupQuery* q) {
    q->filter = req.Query("filter");
    q->with_detail = bll::backend::GetBoolean(req.Query("with_detail"));
  };
  bll::backend::handlers::BindSecurityGroups(
      [&](const char* name, bll::backend::handlers::Handler fn) { Bind(table, deps, name, std::move(fn)); },
      std::move(views), "CreateSecurityGroup");
}

}  // namespace company::api::controllers
