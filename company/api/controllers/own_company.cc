// The own company's handlers.
#include "company/api/controllers/own_company.h"

#include <nlohmann/json.hpp>

#include "bll/backend/answer.h"
#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "bll/ops/activities.h"
#include "bll/ops/company_presentation.h"
#include "bll/ops/sort_key.h"
#include "company/api/controllers/caller_scope.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"
#include "osvik/utils/log/log.h"

namespace company::api::controllers {
namespace {

namespace m = domain::models;
using msg::Error;
using platform::http::Request;
using platform::http::Response;

using bll::ops::Scope;
using HandlerFn = void (*)(const Deps&, const Request&, Response&, const Scope& scope);

// Every handler here tests the caller's rank before it reads anything;
// changing members' company roles needs the company's main administrator.
void bindChecked(bll::backend::RouteTable& table, const Deps& deps, const char* name, HandlerFn fn,
                 bool main_administrator = false) {
  table.BindOrDie(name, [deps, fn, main_administrator](Request& req, Response& res) {
    auto scope = CallerScope(req);
    if (auto* e = std::get_if<Error>(&scope)) {
      msg::Answer(res, *e);
      return;
    }
    const Scope& s = std::get<Scope>(scope);
    if (main_administrator && s.company_role != 3) {
      msg::Answer(res, bll::ErrForbidden);
      return;
    }
    fn(deps, req, res, s);
  });
}

// The page of a list, or the answer already written: a paging error is
// 400/107 with its text form as errmsg.
bool readPage(const Request& req, Response& res, domain::repos::BaseQuery* q) {
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) {
    msg::Answer(res, bll::NewInvalidParamError(paging.error->Text()));
    return false;
  }
  if (paging.pagination) std::tie(q->limit, q->offset) = paging.pagination->LimitOffset();
  return true;
}

// A non-empty "order_by" as the only sort key, one of the list's `keys`,
// or the answer written.
bool readSortKey(const Request& req, Response& res, const bll::ops::ListKeys& keys, domain::repos::BaseQuery* q) {
  std::string key = req.Query("order_by");
  if (key.empty()) return true;
  auto checked = bll::ops::ListSortKey(key, keys);
  if (auto* e = std::get_if<Error>(&checked)) {
    msg::Answer(res, *e);
    return false;
  }
  q->orders = {std::get<std::string>(checked)};
  return true;
}

void getCompany(const Deps& deps, const Request&, Response& res, const Scope& caller) {
  auto company = deps.domain->Cases().CompanyUC.Repository()->GetByID(caller.company_id);
  if (!company.ok()) {
    msg::Answer(res, domain::repos::IsNotFound(company.status())
                         ? bll::ErrNotFound
                         : bll::NewInternalServerError(company.status().message()));
    return;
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
  bll::backend::AnswerJson(res, j);
}

void putCompany(const Deps& deps, const Request& req, Response& res, const Scope& caller) {
  auto& cases = deps.domain->Cases();
  auto company = cases.CompanyUC.Repository()->GetByID(caller.company_id);
  if (!company.ok()) {
    msg::Answer(res, domain::repos::IsNotFound(company.status())
                         ? bll::ErrNotFound
                         : bll::NewDatabaseError(company.status().message()));
    return;
  }
  auto bound = bll::backend::BindJson(req);
  if (auto* e = std::get_if<Error>(&bound)) {
    msg::Answer(res, *e);
    return;
  }
  const auto& body = std::get<nlohmann::json>(bound);
  bll::ops::CompanyPresentation edit;
  for (auto [key, out] : {std::pair{"name", &edit.name}, std::pair{"short_name", &edit.short_name},
                          std::pair{"pic_url", &edit.pic_url}, std::pair{"description", &edit.description}}) {
    if (auto e = bll::backend::ReadField(body, key, out)) {
      msg::Answer(res, *e);
      return;
    }
  }
  m::Company changed = *company;
  if (auto e = bll::ops::ApplyCompanyPresentation(*cases.CompanyUC.Repository(), edit, &changed)) {
    msg::Answer(res, *e);
    return;
  }
  changed.update_at = deps.now();
  if (auto s = cases.CompanyUC.Repository()->Update(changed); !s.ok()) {
    msg::Answer(res, bll::NewDatabaseError(s.message()));
    return;
  }
  if (auto reload = cases.CompanyUC.ReloadCompany(caller.company_id); !reload.ok()) {
    msg::Answer(res, bll::FromRpcFailure(reload.failure()));
    return;
  }
  res.SetStatus(200);
}

void getCompanyZones(const Deps& deps, const Request& req, Response& res, const Scope& caller) {
  domain::repos::ZoneQuery q;
  q.company_id = caller.company_id;
  if (!readPage(req, res, &q) || !readSortKey(req, res, bll::ops::ZoneListKeys(), &q)) return;
  auto zones = deps.domain->Cases().CompanyUC.Repository()->GetZones(&q);
  if (!zones.ok()) {
    msg::Answer(res, bll::NewDatabaseError(zones.status().message()));
    return;
  }
  msg::Json items = msg::Json::array();
  for (const auto& z : zones->rows) items.push_back(msg::NewZone(z));
  bll::backend::AnswerJson(res, {{"total", zones->total}, {"zones", std::move(items)}});
}

void getCompanyMembers(const Deps& deps, const Request& req, Response& res, const Scope& caller) {
  domain::repos::CompanyMembersQuery q;
  q.orders = {"create_at asc"};
  q.company_id = caller.company_id;
  if (!readPage(req, res, &q) || !readSortKey(req, res, bll::ops::CompanyMemberListKeys(), &q)) return;
  q.filter = req.Query("filter");
  q.only_manager = bll::backend::GetBoolean(req.Query("only_manager"));
  auto members = deps.domain->Cases().CompanyUC.Repository()->GetMembers(&q);
  if (!members.ok()) {
    msg::Answer(res, bll::NewDatabaseError(members.status().message()));
    return;
  }
  msg::Json items = msg::Json::array();
  for (const auto& member : members->rows) items.push_back(member);
  // The count's key is spelled so by the console.
  bll::backend::AnswerJson(res, {{"totel", members->total}, {"members", std::move(items)}});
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

void putCompanyMembers(const Deps& deps, const Request& req, Response& res, const Scope& caller) {
  auto changes = bindRoleChanges(req);
  if (auto* e = std::get_if<Error>(&changes)) {
    OSVIK_ERRORF("[PutCompanyMembers] bind error = %s\n", e->reason.c_str());
    msg::Answer(res, *e);
    return;
  }
  auto& cases = deps.domain->Cases();
  for (const auto& c : std::get<std::vector<RoleChange>>(changes)) {
    // Nobody becomes the main administrator here; the platform names him.
    if (c.company_role == 3) {
      msg::Answer(res, bll::NewForbiddenError("not set admin role!"));
      return;
    }
    if (c.company_role < 0 || c.company_role >= caller.company_role) {
      msg::Answer(res, bll::NewInvalidParamError("company role error"));
      return;
    }
    auto target = cases.UserUC.Repository()->GetByID(c.user_id);
    if (!target.ok()) {
      msg::Answer(res, domain::repos::IsNotFound(target.status())
                           ? bll::NewInvalidParamError("user id " + c.user_id + " not found")
                           : bll::NewInternalServerError(target.status().message()));
      return;
    }
    if (target->company_id != caller.company_id) {
      msg::Answer(res, bll::NewInvalidParamError("user id " + c.user_id + " is not in the same company(" +
                                                        caller.company_id + ")"));
      return;
    }
    if (target->company_role >= caller.company_role) {
      msg::Answer(res, bll::ErrForbidden);
      return;
    }
    if (auto s = cases.CompanyUC.Repository()->PutMembersRole({c.user_id, c.company_role}); !s.ok()) {
      msg::Answer(res, bll::NewDatabaseError(s.message()));
      return;
    }
  }
  res.SetStatus(200);
}

void getCompanyTotals(const Deps& deps, const Request& req, Response& res, const Scope& caller) {
  int64_t beg = 0;
  if (std::string text = req.Query("beg"); !text.empty()) {
    auto n = bll::backend::ParseInteger(text);
    if (auto* e = std::get_if<Error>(&n)) {
      msg::Answer(res, *e);
      return;
    }
    beg = std::get<int64_t>(n);
  }
  auto totals = bll::ops::ReadTotals(deps.domain->Cases(), caller, beg);
  if (auto* e = std::get_if<Error>(&totals)) {
    msg::Answer(res, *e);
    return;
  }
  msg::Json j = std::get<m::CompanyTotals>(totals);
  bll::backend::AnswerJson(res, j);
}

void getActivities(const Deps& deps, const Request& req, Response& res, const Scope& caller) {
  domain::repos::BaseQuery page;
  if (!readPage(req, res, &page)) return;
  bll::ops::ActivityPage activity{page.limit, page.offset, std::nullopt};
  if (std::string action = req.Query("action"); !action.empty()) {
    auto n = bll::backend::ParseInteger(action);
    if (auto* e = std::get_if<Error>(&n)) {
      msg::Answer(res, *e);
      return;
    }
    activity.action = std::get<int64_t>(n);
  }
  auto list = bll::ops::ListActivities(deps.domain->Cases(), caller, activity);
  if (auto* e = std::get_if<Error>(&list)) {
    msg::Answer(res, *e);
    return;
  }
  const auto& rows = std::get<domain::repos::ListResult<m::OperationLog>>(list);
  msg::Json items = msg::Json::array();
  for (const auto& r : rows.rows) items.push_back(*msg::NewActitity(&r));
  bll::backend::AnswerJson(res, {{"total", rows.total}, {"activities", std::move(items)}});
}

}  // namespace

void BindOwnCompany(bll::backend::RouteTable& table, const Deps& deps) {
  bindChecked(table, deps, "GetCompany", getCompany);
  bindChecked(table, deps, "PutCompany", putCompany);
  bindChecked(table, deps, "GetCompanyZones", getCompanyZones);
  bindChecked(table, deps, "GetCompanyMembers", getCompanyMembers);
  bindChecked(table, deps, "PutCompanyMembers", putCompanyMembers, true);
  bindChecked(table, deps, "GetCompanyTotals", getCompanyTotals);
  bindChecked(table, deps, "GetActivities", getActivities);
}

}  // namespace company::api::controllers
