// The own company's handlers.
#include "company/api/controllers/own_company.h"

#include <nlohmann/json.hpp>

#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "bll/ops/activities.h"
#include "bll/ops/company_presentation.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"
#include "osvik/utils/log/log.h"

namespace company::api::controllers {
namespace {

namespace m = domain::models;
using bll::Error;
using platform::http::Request;

using bll::ops::Scope;

// The page of a list into `q`; a paging error is 400/107 with its text
// form as errmsg.
std::optional<Error> readPage(const Request& req, domain::repos::BaseQuery* q) {
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) return bll::NewInvalidParamError(paging.error->Text());
  if (paging.pagination) std::tie(q->limit, q->offset) = paging.pagination->LimitOffset();
  return std::nullopt;
}

// A non-empty "order_by" as the only sort key of `q`, or its refusal.
std::optional<Error> readSortKey(const Request& req, domain::repos::BaseQuery* q) {
  std::string key = req.Query("order_by");
  if (key.empty()) return std::nullopt;
  if (auto e = bll::backend::CheckSortKey(key)) return e;
  q->orders = {key};
  return std::nullopt;
}

Reply getCompany(const Deps& deps, const Request&, const Scope& caller) {
  auto company = deps.domain->Cases().CompanyUC.Repository()->GetByID(caller.company_id);
  if (!company.ok()) {
    return domain::repos::IsNotFound(company.status()) ? bll::ErrNotFound
                                                       : bll::NewInternalServerError(company.status().message());
  }
  msg::Company view = msg::NewCompany(*company);
  // The term ended in between: the console shows the expired-term reply
  // with none of the company's figures.
  if (company->expired_at < deps.now()) {
    view = msg::NewCompany(m::Company{});
    view.expired_at = view.create_at = view.update_at = 0;
    view.term = msg::Term{0, 0, std::to_string(bll::ErrExpired.code)};
  }
  msg::Json j = view;
  return Reply::View(std::move(j));
}

Reply putCompany(const Deps& deps, const Request& req, const Scope& caller) {
  auto& cases = deps.domain->Cases();
  auto company = cases.CompanyUC.Repository()->GetByID(caller.company_id);
  if (!company.ok()) {
    return domain::repos::IsNotFound(company.status()) ? bll::ErrNotFound
                                                       : bll::NewDatabaseError(company.status().message());
  }
  auto bound = bll::backend::BindJson(req);
  if (auto* e = std::get_if<Error>(&bound)) return *e;
  const auto& body = std::get<nlohmann::json>(bound);
  bll::ops::CompanyPresentation edit;
  for (auto [key, out] : {std::pair{"name", &edit.name}, std::pair{"short_name", &edit.short_name},
                          std::pair{"pic_url", &edit.pic_url}, std::pair{"description", &edit.description}}) {
    if (auto e = bll::backend::ReadField(body, key, out)) return *e;
  }
  m::Company changed = *company;
  if (auto e = bll::ops::ApplyCompanyPresentation(*cases.CompanyUC.Repository(), edit, &changed)) return *e;
  changed.update_at = deps.now();
  if (auto s = cases.CompanyUC.Repository()->Update(changed); !s.ok()) return bll::NewDatabaseError(s.message());
  if (auto reload = cases.CompanyUC.ReloadCompany(caller.company_id); !reload.ok()) {
    return bll::FromRpcFailure(reload.failure());
  }
  return Reply();
}

Reply getCompanyZones(const Deps& deps, const Request& req, const Scope& caller) {
  domain::repos::ZoneQuery q;
  q.company_id = caller.company_id;
  if (auto e = readPage(req, &q)) return *e;
  if (auto e = readSortKey(req, &q)) return *e;
  auto zones = deps.domain->Cases().CompanyUC.Repository()->GetZones(&q);
  if (!zones.ok()) return bll::NewDatabaseError(zones.status().message());
  msg::Json items = msg::Json::array();
  for (const auto& z : zones->rows) items.push_back(msg::NewZone(z));
  return Reply::View(msg::Json{{"total", zones->total}, {"zones", std::move(items)}});
}

Reply getCompanyMembers(const Deps& deps, const Request& req, const Scope& caller) {
  domain::repos::CompanyMembersQuery q;
  q.orders = {"create_at asc"};
  q.company_id = caller.company_id;
  if (auto e = readPage(req, &q)) return *e;
  if (auto e = readSortKey(req, &q)) return *e;
  q.filter = req.Query("filter");
  q.only_manager = bll::backend::GetBoolean(req.Query("only_manager"));
  auto members = deps.domain->Cases().CompanyUC.Repository()->GetMembers(&q);
  if (!members.ok()) return bll::NewDatabaseError(members.status().message());
  msg::Json items = msg::Json::array();
  for (const auto& member : members->rows) items.push_back(member);
  // The count's key is spelled so by the console.
  return Reply::View(msg::Json{{"totel", members->total}, {"members", std::move(items)}});
}

struct RoleChange {
  std::string user_id;
  int64_t company_role = 0;
};

std::variant<std::vector<RoleChange>, Error> bindRoleChanges(const Request& req) {
  auto bound = bll::backend::BindJson(req);
  if (auto* e = std::get_if<Error>(&bound)) return *e;
  const auto& body = std::get<nlohmann::json>(bound);
  if (!body.is_array()) return bll::backend::TypeError("array", body, "");
  std::vector<RoleChange> out;
  for (const auto& item : body) {
    RoleChange c;
    if (auto e = bll::backend::ReadField(item, "user_id", &c.user_id)) return *e;
    if (auto e = bll::backend::ReadField(item, "company_role", &c.company_role)) return *e;
    out.push_back(std::move(c));
  }
  return out;
}

// Changing members' company roles needs the company's main administrator.
Reply putCompanyMembers(const Deps& deps, const Request& req, const Scope& caller) {
  if (caller.company_role != 3) return bll::ErrForbidden;
  auto changes = bindRoleChanges(req);
  if (auto* e = std::get_if<Error>(&changes)) {
    OSVIK_ERRORF("[PutCompanyMembers] bind error = %s\n", e->reason.c_str());
    return *e;
  }
  auto& cases = deps.domain->Cases();
  for (const auto& c : std::get<std::vector<RoleChange>>(changes)) {
    // Nobody becomes the main administrator here; the platform names him.
    if (c.company_role == 3) return bll::NewForbiddenError("not set admin role!");
    if (c.company_role < 0 || c.company_role >= caller.company_role) {
      return bll::NewInvalidParamError("company role error");
    }
    auto target = cases.UserUC.Repository()->GetByID(c.user_id);
    if (!target.ok()) {
      return domain::repos::IsNotFound(target.status())
                 ? bll::NewInvalidParamError("user id " + c.user_id + " not found")
                 : bll::NewInternalServerError(target.status().message());
    }
    if (target->company_id != caller.company_id) {
      return bll::NewInvalidParamError("user id " + c.user_id + " is not in the same company(" + caller.company_id +
                                       ")");
    }
    if (target->company_role >= caller.company_role) return bll::ErrForbidden;
    if (auto s = cases.CompanyUC.Repository()->PutMembersRole({c.user_id, c.company_role}); !s.ok()) {
      return bll::NewDatabaseError(s.message());
    }
  }
  return Reply();
}

Reply getCompanyTotals(const Deps& deps, const Request& req, const Scope& caller) {
  int64_t beg = 0;
  if (std::string text = req.Query("beg"); !text.empty()) {
    auto n = bll::backend::ParseInteger(text);
    if (auto* e = std::get_if<Error>(&n)) return *e;
    beg = std::get<int64_t>(n);
  }
  auto totals = bll::ops::ReadTotals(deps.domain->Cases(), caller, beg);
  if (auto* e = std::get_if<Error>(&totals)) return *e;
  msg::Json j = std::get<m::CompanyTotals>(totals);
  return Reply::View(std::move(j));
}

Reply getActivities(const Deps& deps, const Request& req, const Scope& caller) {
  domain::repos::BaseQuery page;
  if (auto e = readPage(req, &page)) return *e;
  bll::ops::ActivityPage activity{page.limit, page.offset, std::nullopt};
  if (std::string action = req.Query("action"); !action.empty()) {
    auto n = bll::backend::ParseInteger(action);
    if (auto* e = std::get_if<Error>(&n)) return *e;
    activity.action = std::get<int64_t>(n);
  }
  auto list = bll::ops::ListActivities(deps.domain->Cases(), caller, activity);
  if (auto* e = std::get_if<Error>(&list)) return *e;
  const auto& rows = std::get<domain::repos::ListResult<m::OperationLog>>(list);
  msg::Json items = msg::Json::array();
  for (const auto& r : rows.rows) items.push_back(*msg::NewActitity(&r));
  return Reply::View(msg::Json{{"total", rows.total}, {"activities", std::move(items)}});
}

}  // namespace

void BindOwnCompany(bll::backend::RouteTable& table, const Deps& deps) {
  using Fn = Reply (*)(const Deps&, const Request&, const Scope&);
  const std::pair<const char*, Fn> handlers[] = {
      {"GetCompany", getCompany},
      {"PutCompany", putCompany},
      {"GetCompanyZones", getCompanyZones},
      {"GetCompanyMembers", getCompanyMembers},
      {"PutCompanyMembers", putCompanyMembers},
      {"GetCompanyTotals", getCompanyTotals},
      {"GetActivities", getActivities},
  };
  for (const auto& [name, fn] : handlers) {
    Bind(table, deps, name,
         [deps, fn = fn](bll::UseCases&, const Scope& scope, Request& req) { return fn(deps, req, scope); });
  }
}

}  // namespace company::api::controllers
