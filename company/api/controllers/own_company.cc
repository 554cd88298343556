// The caller's own company: its record, its presentation, zones, members,
// member roles, totals and activities, each behind the rank test of Bind.
#include "company/api/controllers/own_company.h"

#include <nlohmann/json.hpp>

#include "bll/backend/company_requests.h"
#include "bll/backend/system_requests.h"
#include "bll/ops/activities.h"
#include "bll/ops/own_company.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {
namespace {

namespace m = domain::models;
namespace ops = bll::ops;
using bll::Error;
using bll::ops::Scope;
using platform::http::Request;

// Binds the routes on the caller's own company, each as a small adapter: a reader turns the
// request into a query or change, an operation runs it within the caller's scope, and a view
// shapes the result as JSON. No handler takes a company id from the request itself; the scope that
// Bind passes in carries it. companyView is the one view that chooses between two shapes,
// replacing the whole record once the term has ended.
msg::Json companyView(const ops::OwnCompany& own) {
  msg::Company view = msg::NewCompany(own.company);
  // The term ended in between: the console shows the expired-term reply
  // with none of the company's figures.
  if (own.term_ended) {
    // Starts again from an empty company instead of clearing single fields, so a field added to
    // the view later cannot carry over the real company's value.
    view = msg::NewCompany(m::Company{});
    view.expired_at = view.create_at = view.update_at = 0;
    // The term's last field carries the expiry error's code as decimal text, which sets this reply
    // apart from an ordinary company.
    view.term = msg::Term{0, 0, std::to_string(bll::ErrExpired.code)};
  }
  return view;
}

}  // namespace

void BindOwnCompany(bll::backend::RouteTable& table, const Deps& deps) {
  // The clock is copied into the closure and called for each request, so the term is judged at the
  // time of the call and not of the binding.
  Bind(table, deps, "GetCompany", [now = deps.now](bll::UseCases& uc, const Scope& scope, Request&) {
    return Reply::Of(ops::GetOwnCompany(uc, scope, now()), companyView);
  });
  Bind(table, deps, "PutCompany", [now = deps.now](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply(ops::EditOwnCompany(uc, scope, bll::backend::ReadCompanyPresentationRequest(req), now()));
  });
  // The return type is written out because the lambda returns an error in one place and a Reply in
  // another, which deduction would reject.
  Bind(table, deps, "GetCompanyZones", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto q = bll::backend::ReadOwnZoneListRequest(req);
    // A query that cannot be read is answered here, before the operation runs.
    if (!q.ok()) return q.error();
    return Reply::Of(ops::ListOwnZones(uc, scope, q.value()), [](const auto& zones) {
      // Made an array explicitly: a default Json is null, so a company without zones would get
      // null in place of an empty list.
      msg::Json items = msg::Json::array();
      for (const auto& z : zones.rows) items.push_back(msg::NewZone(z));
      // The total is the operation's own count, not the size of `items`.
      return msg::Json{{"total", zones.total}, {"zones", std::move(items)}};
    });
  });
  Bind(table, deps, "GetCompanyMembers", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    auto q = bll::backend::ReadOwnMemberListRequest(req);
    if (!q.ok()) return q.error();
    return Reply::Of(ops::ListOwnMembers(uc, scope, q.value()), [](const auto& members) {
      msg::Json items = msg::Json::array();
      for (const auto& member : members.rows) items.push_back(member);
      // The count's key is spelled so by the console.
      return msg::Json{{"totel", members.total}, {"members", std::move(items)}};
    });
  });
  Bind(table, deps, "PutCompanyMembers", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    // No early return here: what the reader yields goes straight to the operation, whose outcome
    // is the answer.
    return Reply(ops::EditMemberRoles(uc, scope, bll::backend::ReadMemberRolesRequest(req)));
  });
  Bind(table, deps, "GetCompanyTotals", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::ReadTotals(uc, scope, bll::backend::ReadTotalsRequest(req)),
                     [](const m::CompanyTotals& t) { return msg::Json(t); });
  });
  Bind(table, deps, "GetActivities", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::ListActivities(uc, scope, bll::backend::ReadActivityListRequest(req)), [](const auto& rows) {
      msg::Json items = msg::Json::array();
      // NewActitity takes a pointer, so the loop must bind rows by reference to pass the address
      // of the stored row and not of a copy.
      for (const auto& r : rows.rows) items.push_back(*msg::NewActitity(&r));
      return msg::Json{{"total", rows.total}, {"activities", std::move(items)}};
    });
  });
}

}  // namespace company::api::controllers
