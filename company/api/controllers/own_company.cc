// The caller's own company: its record, its presentation, zones, members,
// member roles, totals and activities, each behind the rank test of Bind.
#include "company/api/controllers/own_company.h"

#include <nlohmann/json.hpp>

#include "bll/backend/company_requests.h"
#include "bll/backend/params.h"
#include "bll/backend/system_requests.h"
#include "bll/ops/activities.h"
#include "bll/ops/own_company.h"
#include "bll/ops/sort_key.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {
namespace {

namespace m = domain::models;
namespace ops = bll::ops;
using bll::Error;
using bll::ops::Scope;
using platform::http::Request;

// The page of a list into `q`; a paging error is 400/107 with its text
// form as errmsg.
std::optional<Error> readPage(const Request& req, domain::repos::BaseQuery* q) {
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) return bll::NewInvalidParamError(paging.error->Text());
  if (paging.pagination) std::tie(q->limit, q->offset) = paging.pagination->LimitOffset();
  return std::nullopt;
}

// A non-empty "order_by" as the only sort key of `q`, one of the list's
// `keys`, or its refusal.
std::optional<Error> readSortKey(const Request& req, const ops::ListKeys& keys, domain::repos::BaseQuery* q) {
  std::string key = req.Query("order_by");
  if (key.empty()) return std::nullopt;
  auto checked = ops::ListSortKey(key, keys);
  if (auto* e = std::get_if<Error>(&checked)) return *e;
  q->orders = {std::get<std::string>(checked)};
  return std::nullopt;
}

msg::Json companyView(const ops::OwnCompany& own) {
  msg::Company view = msg::NewCompany(own.company);
  // The term ended in between: the console shows the expired-term reply
  // with none of the company's figures.
  if (own.term_ended) {
    view = msg::NewCompany(m::Company{});
    view.expired_at = view.create_at = view.update_at = 0;
    view.term = msg::Term{0, 0, std::to_string(bll::ErrExpired.code)};
  }
  return view;
}

}  // namespace

void BindOwnCompany(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetCompany", [now = deps.now](bll::UseCases& uc, const Scope& scope, Request&) {
    return Reply::Of(ops::GetOwnCompany(uc, scope, now()), companyView);
  });
  Bind(table, deps, "PutCompany", [now = deps.now](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply(ops::EditOwnCompany(uc, scope, bll::backend::ReadCompanyPresentationRequest(req), now()));
  });
  Bind(table, deps, "GetCompanyZones", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    domain::repos::ZoneQuery q;
    if (auto e = readPage(req, &q)) return *e;
    if (auto e = readSortKey(req, ops::ZoneListKeys(), &q)) return *e;
    return Reply::Of(ops::ListOwnZones(uc, scope, q), [](const auto& zones) {
      msg::Json items = msg::Json::array();
      for (const auto& z : zones.rows) items.push_back(msg::NewZone(z));
      return msg::Json{{"total", zones.total}, {"zones", std::move(items)}};
    });
  });
  Bind(table, deps, "GetCompanyMembers", [](bll::UseCases& uc, const Scope& scope, Request& req) -> Reply {
    domain::repos::CompanyMembersQuery q;
    q.orders = {"create_at asc"};
    if (auto e = readPage(req, &q)) return *e;
    if (auto e = readSortKey(req, ops::CompanyMemberListKeys(), &q)) return *e;
    q.filter = req.Query("filter");
    q.only_manager = bll::backend::GetBoolean(req.Query("only_manager"));
    return Reply::Of(ops::ListOwnMembers(uc, scope, q), [](const auto& members) {
      msg::Json items = msg::Json::array();
      for (const auto& member : members.rows) items.push_back(member);
      // The count's key is spelled so by the console.
      return msg::Json{{"totel", members.total}, {"members", std::move(items)}};
    });
  });
  Bind(table, deps, "PutCompanyMembers", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply(ops::EditMemberRoles(uc, scope, bll::backend::ReadMemberRolesRequest(req)));
  });
  Bind(table, deps, "GetCompanyTotals", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::ReadTotals(uc, scope, bll::backend::ReadTotalsRequest(req)),
                     [](const m::CompanyTotals& t) { return msg::Json(t); });
  });
  Bind(table, deps, "GetActivities", [](bll::UseCases& uc, const Scope& scope, Request& req) {
    return Reply::Of(ops::ListActivities(uc, scope, bll::backend::ReadActivityListRequest(req)), [](const auto& rows) {
      msg::Json items = msg::Json::array();
      for (const auto& r : rows.rows) items.push_back(*msg::NewActitity(&r));
      return msg::Json{{"total", rows.total}, {"activities", std::move(items)}};
    });
  });
}

}  // namespace company::api::controllers
