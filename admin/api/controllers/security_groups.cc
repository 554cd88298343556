// Security-group handlers: read the request, run the group operation for
// the platform, answer.
#include "admin/api/controllers/security_groups.h"

#include <string>
#include <variant>

#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/params.h"
#include "bll/backend/security_group_body.h"
#include "bll/ops/security_groups.h"

namespace admin::api::controllers {

namespace {

namespace ops = bll::ops;
using bll::backend::AnswerError;
using platform::http::Request;
using platform::http::Response;

const ops::Scope& platform() {
  static const ops::Scope scope = ops::PlatformScope("admin");
  return scope;
}

// Paging and the one sort key of a list into `q`; the error to answer
// otherwise (a paging error as its text form).
std::optional<bll::Error> readPage(const Request& req, domain::repos::BaseQuery* q) {
  auto page = bll::backend::GetPagination(req);
  if (page.error) return bll::NewInvalidParamError(page.error->Text());
  if (page.pagination) std::tie(q->limit, q->offset) = page.pagination->LimitOffset();
  if (const std::string key = req.Query("order_by"); !key.empty()) {
    if (auto e = bll::backend::CheckSortKey(key)) return e;
    q->orders.push_back(key);
  }
  return std::nullopt;
}

// The path's group, or false after answering the error.
bool findGroup(const Deps& deps, const Request& req, Response& res, bool with_details,
               domain::models::SecurityGroup* out) {
  auto g = ops::FindSecurityGroup(deps.domain->Cases(), platform(), req.Param("id"), with_details);
  if (auto* e = std::get_if<bll::Error>(&g)) {
    AnswerError(res, *e);
    return false;
  }
  *out = std::move(std::get<domain::models::SecurityGroup>(g));
  return true;
}

// The bound body, or false after answering the binder's error.
template <class T>
bool bound(std::variant<T, bll::Error> in, Response& res, T* out) {
  if (auto* e = std::get_if<bll::Error>(&in)) {
    AnswerError(res, *e);
    return false;
  }
  *out = std::move(std::get<T>(in));
  return true;
}

void answerDone(Response& res, const std::optional<bll::Error>& err) {
  if (err) return AnswerError(res, *err);
  res.SetStatus(200);
}

void getSecurityGroups(const Deps& deps, Request& req, Response& res) {
  domain::repos::SecurityGroupQuery q;
  if (auto e = readPage(req, &q)) return AnswerError(res, *e);
  q.with_detail = bll::backend::GetBoolean(req.Query("with_detail"));
  q.with_company = bll::backend::GetBoolean(req.Query("with_company"));
  q.company_id = req.Query("company");
  auto list = ops::ListSecurityGroups(deps.domain->Cases(), platform(), q);
  if (auto* e = std::get_if<bll::Error>(&list)) return AnswerError(res, *e);
  const auto& found = std::get<0>(list);
  msg::Json groups = msg::Json::array();
  for (const auto& g : found.rows) groups.push_back(*msg::NewSecurityGroup(&g));
  bll::backend::AnswerJson(res, msg::Json{{"total", found.total}, {"security_groups", groups}});
}

void createSecurityGroups(const Deps& deps, Request& req, Response& res) {
  ops::GroupInput in;
  if (!bound(bll::backend::BindGroupBody(req), res, &in)) return;
  auto made = ops::CreateSecurityGroup(deps.domain->Cases(), platform(), in);
  if (auto* e = std::get_if<bll::Error>(&made)) return AnswerError(res, *e);
  res.SetStatus(200);
}

void getSecurityGroup(const Deps& deps, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, req, res, bll::backend::GetBoolean(req.Query("with_detail")), &g)) return;
  bll::backend::AnswerJson(res, msg::Json(*msg::NewSecurityGroup(&g)));
}

void editSecurityGroup(const Deps& deps, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, req, res, false, &g)) return;
  ops::GroupInput in;
  if (!bound(bll::backend::BindGroupBody(req), res, &in)) return;
  answerDone(res, ops::EditSecurityGroup(deps.domain->Cases(), platform(), std::move(g), in));
}

void deleteSecurityGroup(const Deps& deps, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, req, res, false, &g)) return;
  answerDone(res, ops::DeleteSecurityGroup(deps.domain->Cases(), g));
}

void getSecurityGroupMembers(const Deps& deps, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, req, res, false, &g)) return;
  domain::repos::BaseQuery q;
  if (auto e = readPage(req, &q)) return AnswerError(res, *e);
  auto list = ops::ListSecurityGroupMembers(deps.domain->Cases(), g, q);
  if (auto* e = std::get_if<bll::Error>(&list)) return AnswerError(res, *e);
  const auto& found = std::get<0>(list);
  msg::Json members = msg::Json::array();
  for (const auto& u : found.rows) {
    auto view = msg::NewUser(&u);
    view->security_group = g;
    members.push_back(*view);
  }
  bll::backend::AnswerJson(res, msg::Json{{"total", found.total}, {"members", members}});
}

void editSecurityGroupMembers(const Deps& deps, Request& req, Response& res) {
  domain::models::SecurityGroup g;
  if (!findGroup(deps, req, res, false, &g)) return;
  ops::MembersInput in;
  if (!bound(bll::backend::BindMembersBody(req), res, &in)) return;
  answerDone(res, ops::EditSecurityGroupMembers(deps.domain->Cases(), g, in));
}

}  // namespace

void BindSecurityGroups(bll::backend::RouteTable& table, const Deps& deps) {
  using Fn = void (*)(const Deps&, Request&, Response&);
  const std::pair<const char*, Fn> handlers[] = {
      {"GetSecurityGroups", getSecurityGroups},
      {"CreateSecurityGroups", createSecurityGroups},
      {"GetSecurityGroup", getSecurityGroup},
      {"EditSecurityGroup", editSecurityGroup},
      {"DeleteSecurityGroup", deleteSecurityGroup},
      {"GetSecurityGroupMembers", getSecurityGroupMembers},
      {"EditSecurityGroupMembers", editSecurityGroupMembers},
  };
  for (const auto& [name, fn] : handlers) {
    table.BindOrDie(name, [deps, fn](Request& req, Response& res) { fn(deps, req, res); });
  }
}

}  // namespace admin::api::controllers
