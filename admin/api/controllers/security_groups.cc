// Security-group handlers on the platform: the handlers both back ends
// share, with the platform's list readers and views.
#include "admin/api/controllers/security_groups.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/views.h"
#include "bll/backend/handlers.h"
#include "bll/backend/params.h"

namespace admin::api::controllers {

namespace {

using platform::http::Request;

// Paging and the one sort key of a list into `q`; the error to answer
// otherwise (a paging error as its text form, a key that is not a column
// as 400/107 "invalid param").
std::optional<bll::Error> readPage(const Request& req, const platform::db::Schema&, domain::repos::BaseQuery* q) {
  auto page = bll::backend::GetPagination(req);
  if (page.error) return bll::NewInvalidParamError(page.error->Text());
  if (page.pagination) std::tie(q->limit, q->offset) = page.pagination->LimitOffset();
  if (const std::string key = req.Query("order_by"); !key.empty()) {
    if (auto e = bll::backend::CheckSortKey(key)) return e;
    q->orders.push_back(key);
  }
  return std::nullopt;
}

}  // namespace

void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps) {
  bll::backend::handlers::SecurityGroupViews views;
  views.group = [](const domain::models::SecurityGroup& g) { return msg::Json(*msg::NewSecurityGroup(&g)); };
  views.member = [](const domain::models::User& u, const domain::models::SecurityGroup& g) {
    auto view = msg::NewUser(&u);
    view->security_group = g;
    return msg::Json(*view);
  };
  views.read_page = readPage;
  views.read_filters = [](const Request& req, domain::repos::SecurityGroupQuery* q) {
    q->with_detail = bll::backend::GetBoolean(req.Query("with_detail"));
    q->with_company = bll::backend::GetBoolean(req.Query("with_company"));
    q->company_id = req.Query("company");
  };
  bll::backend::handlers::BindSecurityGroups(
      [&](const char* name, bll::backend::handlers::Handler fn) { Bind(table, deps, name, std::move(fn)); },
      std::move(views), "CreateSecurityGroups");
}

}  // namespace admin::api::controllers
