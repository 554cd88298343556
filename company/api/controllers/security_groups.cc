// Security-group handlers of a company administrator: read the request,
// run the group operation with the caller's company as scope, answer. A
// group of another company is answered as a missing one.
#include "company/api/controllers/security_groups.h"

#include <string>
#include <variant>

#include "bll/backend/params.h"
#include "bll/backend/security_group_requests.h"
#include "bll/ops/security_groups.h"
#include "company/api/controllers/bind.h"
#include "company/api/msg/views.h"
#include "domain/models/tables.h"

namespace company::api::controllers {

namespace {

namespace ops = bll::ops;
using bll::Error;
using platform::http::Request;

// Paging and the one sort key (of `table`'s columns) into `q`; the error
// to answer otherwise.
std::optional<Error> readPage(const Request& req, const platform::db::Schema& table, domain::repos::BaseQuery* q) {
  auto page = bll::backend::GetPagination(req);
  if (page.error) return bll::NewInvalidParamError(page.error->Text());
  if (page.pagination) std::tie(q->limit, q->offset) = page.pagination->LimitOffset();
  if (auto key = bll::backend::CompanySortKey(req.Query("order_by"), table)) q->orders.push_back(*key);
  return std::nullopt;
}

Reply getSecurityGroups(const Deps& deps, const ops::Scope& scope, Request& req) {
  domain::repos::SecurityGroupQuery q;
  if (auto e = readPage(req, domain::models::SecurityGroupTable().schema(), &q)) return *e;
  q.filter = req.Query("filter");
  q.with_detail = bll::backend::GetBoolean(req.Query("with_detail"));
  return Reply::Of(ops::ListSecurityGroups(deps.domain->Cases(), scope, q), [](const auto& found) {
    msg::Json groups = msg::Json::array();
    for (const auto& g : found.rows) groups.push_back(*msg::NewSecurityGroup(&g));
    return msg::Json{{"total", found.total}, {"security_groups", std::move(groups)}};
  });
}

Reply createSecurityGroup(const Deps& deps, const ops::Scope& scope, Request& req) {
  auto in = bll::backend::BindSecurityGroupRequest(req);
  if (auto* e = std::get_if<Error>(&in)) return *e;
  auto made = ops::CreateSecurityGroup(deps.domain->Cases(), scope, std::get<ops::SecurityGroupRequest>(in));
  if (auto* e = std::get_if<Error>(&made)) return *e;
  return Reply();
}

// The path's group of the caller's company (a group of another company
// is a missing one).
ops::GroupResult<domain::models::SecurityGroup> findGroup(const Deps& deps, const ops::Scope& scope, const Request& req,
                                                          bool with_details) {
  return ops::FindSecurityGroup(deps.domain->Cases(), scope, req.Param("id"), with_details);
}

Reply getSecurityGroup(const Deps& deps, const ops::Scope& scope, Request& req) {
  return Reply::Of(findGroup(deps, scope, req, bll::backend::GetBoolean(req.Query("with_detail"))),
                   [](const domain::models::SecurityGroup& g) { return msg::Json(*msg::NewSecurityGroup(&g)); });
}

Reply editSecurityGroup(const Deps& deps, const ops::Scope& scope, Request& req) {
  auto g = findGroup(deps, scope, req, false);
  if (auto* e = std::get_if<Error>(&g)) return *e;
  auto in = bll::backend::BindSecurityGroupRequest(req);
  if (auto* e = std::get_if<Error>(&in)) return *e;
  return ops::EditSecurityGroup(deps.domain->Cases(), scope, std::move(std::get<domain::models::SecurityGroup>(g)),
                                std::get<ops::SecurityGroupRequest>(in));
}

Reply deleteSecurityGroup(const Deps& deps, const ops::Scope& scope, Request& req) {
  auto g = findGroup(deps, scope, req, false);
  if (auto* e = std::get_if<Error>(&g)) return *e;
  return ops::DeleteSecurityGroup(deps.domain->Cases(), std::get<domain::models::SecurityGroup>(g));
}

Reply getSecurityGroupMembers(const Deps& deps, const ops::Scope& scope, Request& req) {
  auto g = findGroup(deps, scope, req, false);
  if (auto* e = std::get_if<Error>(&g)) return *e;
  domain::repos::BaseQuery q;
  if (auto e = readPage(req, domain::models::UserTable().schema(), &q)) return *e;
  return Reply::Of(ops::ListSecurityGroupMembers(deps.domain->Cases(), std::get<domain::models::SecurityGroup>(g), q),
                   [](const auto& found) {
                     msg::Json members = msg::Json::array();
                     for (const auto& u : found.rows) members.push_back(*msg::NewUser(&u));
                     return msg::Json{{"total", found.total}, {"members", std::move(members)}};
                   });
}

Reply editSecurityGroupMembers(const Deps& deps, const ops::Scope& scope, Request& req) {
  auto g = findGroup(deps, scope, req, false);
  if (auto* e = std::get_if<Error>(&g)) return *e;
  auto in = bll::backend::BindSecurityGroupMembersRequest(req);
  if (auto* e = std::get_if<Error>(&in)) return *e;
  return ops::EditSecurityGroupMembers(deps.domain->Cases(), std::get<domain::models::SecurityGroup>(g),
                                       std::get<ops::SecurityGroupMembersRequest>(in));
}

}  // namespace

void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps) {
  using Fn = Reply (*)(const Deps&, const ops::Scope&, Request&);
  const std::pair<const char*, Fn> handlers[] = {
      {"GetSecurityGroups", getSecurityGroups},
      {"CreateSecurityGroup", createSecurityGroup},
      {"GetSecurityGroup", getSecurityGroup},
      {"EditSecurityGroup", editSecurityGroup},
      {"DeleteSecurityGroup", deleteSecurityGroup},
      {"GetSecurityGroupMembers", getSecurityGroupMembers},
      {"EditSecurityGroupMembers", editSecurityGroupMembers},
  };
  for (const auto& [name, fn] : handlers) {
    Bind(table, deps, name,
         [deps, fn = fn](bll::UseCases&, const ops::Scope& scope, Request& req) { return fn(deps, scope, req); });
  }
}

}  // namespace company::api::controllers
