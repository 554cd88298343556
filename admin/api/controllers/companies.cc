// Company handlers: read the request, call the company operation, answer.
#include "admin/api/controllers/companies.h"

#include <memory>
#include <tuple>

#include <nlohmann/json.hpp>

#include "bll/error.h"
#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "bll/ops/companies.h"

namespace admin::api::controllers {

namespace {

namespace m = domain::models;
using bll::backend::AnswerError;
using bll::backend::ReadField;
using platform::http::Request;
using platform::http::Response;

msg::Company viewOf(const bll::ops::CompanyEntry& e) {
  msg::Company v = *msg::NewCompany(&e.company);
  if (e.admin) v.admin = msg::NewUser(&*e.admin);
  if (e.zones) {
    v.zones.emplace();
    for (const auto& z : *e.zones) v.zones->push_back(msg::NewZone(z));
  }
  return v;
}

// "zones" as a list when given and not null.
std::optional<bll::Error> readZones(const nlohmann::json& body, std::optional<std::vector<std::string>>* out) {
  auto it = body.find("zones");
  if (it == body.end() || it->is_null()) return std::nullopt;
  out->emplace();
  return ReadField(body, "zones", &**out);
}

// Reads the members both bodies share.
template <class Req>
std::optional<bll::Error> readCommon(const nlohmann::json& body, Req* r) {
  for (auto [key, field] : {std::pair{"name", &r->name}, std::pair{"short_name", &r->short_name},
                            std::pair{"pic_url", &r->pic_url}, std::pair{"description", &r->description}}) {
    if (auto e = ReadField(body, key, field)) return e;
  }
  for (auto [key, field] : {std::pair{"account_quota", &r->account_quota},
                            std::pair{"storage_quota", &r->storage_quota}, std::pair{"expired_at", &r->expired_at}}) {
    if (auto e = ReadField(body, key, field)) return e;
  }
  return readZones(body, &r->zones);
}

// The body as a JSON value, or the binding's answer already given.
std::optional<nlohmann::json> bindBody(const Request& req, Response& res) {
  auto bound = bll::backend::BindJson(req);
  if (auto* e = std::get_if<bll::Error>(&bound)) {
    AnswerError(res, *e);
    return std::nullopt;
  }
  return std::get<nlohmann::json>(std::move(bound));
}

}  // namespace

void BindCompanies(bll::backend::RouteTable& table, const Deps& deps) {
  auto ops = std::make_shared<bll::ops::CompanyOps>(deps.domain->Cases(), deps.domain->delete_states, deps.now);

  table.BindOrDie("GetCompanies", [ops](Request& req, Response& res) {
    domain::repos::CompanyQuery q;
    q.orders = {"create_at asc"};
    q.filter = req.Query("filter");
    auto paging = bll::backend::GetPagination(req);
    if (paging.error) return AnswerError(res, bll::NewInvalidParamError(paging.error->Text()));
    if (paging.pagination) std::tie(q.limit, q.offset) = paging.pagination->LimitOffset();
    const bool with_zone = bll::backend::GetBoolean(req.Query("with_zone"));
    q.with_stat = bll::backend::GetBoolean(req.Query("with_stat"));
    if (std::string order = req.Query("order_by"); !order.empty()) {
      if (auto e = bll::backend::CheckSortKey(order)) return AnswerError(res, *e);
      q.orders = {order};
    }
    auto page = ops->List(q, with_zone, "GetCompanies");
    if (auto* e = std::get_if<bll::Error>(&page)) return AnswerError(res, *e);
    msg::Json companies = msg::Json::array();
    for (const auto& entry : std::get<bll::ops::CompanyPage>(page).entries) companies.push_back(viewOf(entry));
    bll::backend::AnswerJson(res, msg::Json{{"total", std::get<bll::ops::CompanyPage>(page).total},
                              {"companies", std::move(companies)}});
  });

  table.BindOrDie("CreateCompanies", [ops](Request& req, Response& res) {
    auto body = bindBody(req, res);
    if (!body) return;
    bll::ops::CreateCompanyReq r;
    if (auto e = readCommon(*body, &r)) return AnswerError(res, *e);
    if (auto e = ReadField(*body, "admin_email", &r.admin_email)) return AnswerError(res, *e);
    if (auto e = ReadField(*body, "admin_password", &r.admin_password)) return AnswerError(res, *e);
    if (auto e = ops->Create(r)) return AnswerError(res, *e);
    res.SetStatus(200);
  });

  table.BindOrDie("GetCompany", [ops](Request& req, Response& res) {
    auto entry = ops->Get(req.Param("id"), bll::backend::GetBoolean(req.Query("with_stat")),
                          bll::backend::GetBoolean(req.Query("with_zone")));
    if (auto* e = std::get_if<bll::Error>(&entry)) return AnswerError(res, *e);
    bll::backend::AnswerJson(res, msg::Json(viewOf(std::get<bll::ops::CompanyEntry>(entry))));
  });

  table.BindOrDie("EditCompany", [ops](Request& req, Response& res) {
    auto body = bindBody(req, res);
    if (!body) return;
    bll::ops::EditCompanyReq r;
    if (auto e = readCommon(*body, &r)) return AnswerError(res, *e);
    if (auto e = ReadField(*body, "admin_id", &r.admin_id)) return AnswerError(res, *e);
    if (auto e = ops->Edit(req.Param("id"), r)) return AnswerError(res, *e);
    res.SetStatus(200);
  });

  table.BindOrDie("DeleteCompany", [ops](Request& req, Response& res) {
    (void)Caller(req);  // the signed-in administrator; not otherwise used
    auto task = ops->Delete(req.Param("id"));
    if (auto* e = std::get_if<bll::Error>(&task)) return AnswerError(res, *e);
    bll::backend::AnswerJson(res, nlohmann::ordered_json{{"task_id", std::get<std::string>(task)}});
  });

  table.BindOrDie("GetDeleteTasks", [ops](Request& req, Response& res) {
    auto state = ops->DeleteTask(req.Param("id"));
    if (auto* e = std::get_if<bll::Error>(&state)) return AnswerError(res, *e);
    const auto& s = std::get<m::DeleteCompanyState>(state);
    bll::backend::AnswerJson(res, nlohmann::ordered_json{{"state", s.state}, {"progress", s.progress}, {"errno", s.err_no}});
  });
}

}  // namespace admin::api::controllers
