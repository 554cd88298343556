// Security-group handlers of a company administrator: read the request,
// run the group operation with the caller's company as scope, answer. A
// group of another company is answered as a missing one.
#include "company/api/controllers/security_groups.h"

#include <string>
#include <variant>

#include "bll/backend/answer.h"
#include "bll/backend/client_ip.h"
#include "bll/backend/params.h"
#include "bll/backend/security_group_body.h"
#include "bll/ops/security_groups.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"
#include "domain/models/tables.h"

namespace company::api::controllers {

namespace {

namespace ops = bll::ops;
using msg::Error;
using platform::http::Request;
using platform::http::Response;

// The caller's scope, or nullopt after answering 403/106 for a caller who
// is no company administrator.
std::optional<ops::Scope> scopeOf(const Request& req, Response& res) {
  const domain::models::User& caller = Caller(req);
  if (caller.company_role != 2 && caller.company_role != 3) {
    msg::Answer(res, bll::ErrForbidden);
    return std::nullopt;
  }
  return ops::CompanyScope(caller.company_id, caller.company_role, caller.id, caller.user_name,
                          bll::backend::ClientIp(req));
}

// Paging and the one sort key (of `table`'s columns) into `q`; the error
// to answer otherwise.
std::optional<Error> readPage(const Request& req, const platform::db::Schema& table, domain::repos::BaseQuery* q) {
  auto page = bll::backend::GetPagination(req);
  if (page.error) return bll::NewInvalidParamError(page.error->Text());
  if (page.pagination) std::tie(q->limit, q->offset) = page.pagination->LimitOffset();
  if (auto key = bll::backend::CompanySortKey(req.Query("order_by"), table)) q->orders.push_back(*key);
  return std::nullopt;
}

// The path's group of the caller's company, or false after answering.
bool findGroup(const Deps& deps, const ops::Scope& scope, const Request& req, Response& res, bool with_details,
               domain::models::SecurityGroup* out) {
  auto g = ops::FindSecurityGroup(deps.domain->Cases(), scope, req.Param("id"), with_details);
  if (auto* e = std::get_if<Error>(&g)) {
    msg::Answer(res, *e);
    return false;
  }
  *out = std::move(std::get<domain::models::SecurityGroup>(g));
  return true;
}

template <class T>
bool bound(std::variant<T, Error> in, Response& res, T* out) {
  if (auto* e = std::get_if<Error>(&in)) {
    msg::Answer(res, *e);
    return false;
  }
  *out = std::move(std::get<T>(in));
  return true;
}

void answerDone(Response& res, const std::optional<Error>& err) {
  if (err) return msg::Answer(res, *err);
  res.SetStatus(200);
}

void getSecurityGroups(const Deps& deps, const ops::Scope& scope, Request& req, Response& res) {
  domain::repos::SecurityGroupQuery q;
  if (auto e = readPage(req, domain::models::SecurityGroupTable().schema(), &q)) return msg::Answer(res, *e);
  q.filter = req.Query("filter");
  q.with_detail = bll::backend::GetBoolean(req.Query("with_detail"));
  auto list = ops::ListSecurityGroups(deps.domain->Cases(), scope, q);
  if (auto* e = std::get_if<Error>(&list)) return msg::Answer(res, *e);
  const auto& found = std::get<0>(list);
  msg::Json groups = msg::Json::array();
  for (const auto& g : found.rows) groups.push_back(*msg::NewSecurityGroup(&g));
  bll::backend::AnswerJson(res, msg::Json{{"total", found.total}, {"security_groups", groups}});
}

void createSecurityGroup(const Deps& deps, const ops::Scope& scope, Request& req, Response& res) {
  ops::GroupInput in;
  if (!bound(bll::backend::BindGroupBody(req), res, &in)) return;
  auto made = ops::CreateSecurityGroup(deps.domain->Cases(), scope, in);
  if (auto* e = std::get_if<Error>(&made)) return msg::Answer(res, *e);
  res.SetStatus(200);
}

void getSecurityGroup(const Deps& deps, const ops::Scope& scope, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, scope, req, res, bll::backend::GetBoolean(req.Query("with_detail")), &g)) return;
  bll::backend::AnswerJson(res, msg::Json(*msg::NewSecurityGroup(&g)));
}

void editSecurityGroup(const Deps& deps, const ops::Scope& scope, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, scope, req, res, false, &g)) return;
  ops::GroupInput in;
  if (!bound(bll::backend::BindGroupBody(req), res, &in)) return;
  answerDone(res, ops::EditSecurityGroup(deps.domain->Cases(), scope, std::move(g), in));
}

void deleteSecurityGroup(const Deps& deps, const ops::Scope& scope, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, scope, req, res, false, &g)) return;
  answerDone(res, ops::DeleteSecurityGroup(deps.domain->Cases(), g));
}

void getSecurityGroupMembers(const Deps& deps, const ops::Scope& scope, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, scope, req, res, false, &g)) return;
  domain::repos::BaseQuery q;
  if (auto e = readPage(req, domain::models::UserTable().schema(), &q)) return msg::Answer(res, *e);
  auto list = ops::ListSecurityGroupMembers(deps.domain->Cases(), g, q);
  if (auto* e = std::get_if<Error>(&list)) return msg::Answer(res, *e);
  const auto& found = std::get<0>(list);
  msg::Json members = msg::Json::array();
  for (const auto& u : found.rows) members.push_back(*msg::NewUser(&u));
  bll::backend::AnswerJson(res, msg::Json{{"total", found.total}, {"members", members}});
}

void editSecurityGroupMembers(const Deps& deps, const ops::Scope& scope, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, scope, req, res, false, &g)) return;
  ops::MembersInput in;
  if (!bound(bll::backend::BindMembersBody(req), res, &in)) return;
  answerDone(res, ops::EditSecurityGroupMembers(deps.domain->Cases(), g, in));
}

}  // namespace

void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps) {
  using Fn = void (*)(const Deps&, const ops::Scope&, Request&, Response&);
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
    table.BindOrDie(name, [deps, fn](Request& req, Response& res) {
      if (auto scope = scopeOf(req, res)) fn(deps, *scope, req, res);
    });
  }
}

}  // namespace company::api::controllers
