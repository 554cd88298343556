// Company handlers: read the request, call the company operation, answer.
#include "admin/api/controllers/companies.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "admin/api/controllers/bind.h"
#include "admin/api/views.h"
#include "bll/backend/company_requests.h"
#include "bll/error.h"
#include "bll/ops/companies.h"

namespace admin::api::controllers {

namespace {

namespace m = domain::models;
using platform::http::Request;

// Serves the company routes through one CompanyOps, made at binding and shared by the handlers.
// Where a reader can fail, its error is returned before the operation runs; the other handlers go
// straight to the operation. viewOf shapes an entry for both the list and the single company, and
// adds the administrator and the zones only when the entry carries them.
msg::Company viewOf(const bll::ops::CompanyEntry& e) {
  msg::Company v = *msg::NewCompany(&e.company);
  if (e.admin) v.admin = msg::NewUser(&*e.admin);
  // The list is created before the loop, so zones that were given but are empty show as an empty
  // list, while an entry without zones leaves the field unset.
  if (e.zones) {
    v.zones.emplace();
    for (const auto& z : *e.zones) v.zones->push_back(msg::NewZone(z));
  }
  return v;
}

}  // namespace

void BindCompanies(bll::backend::RouteTable& table, const Deps& deps) {
  // Cases() is taken once, at binding, so the domain must be ready by then; the handlers ignore
  // the UseCases they are passed. Each lambda holds a shared_ptr, which keeps the object alive
  // after this function returns.
  auto ops = std::make_shared<bll::ops::CompanyOps>(deps.domain->Cases(), deps.domain->delete_states,
                                                    deps.domain->run_locks, deps.now);
  using Scope = bll::ops::Scope;

  Bind(table, deps, "GetCompanies", [ops](bll::UseCases&, const Scope&, Request& req) -> Reply {
    auto r = bll::backend::ReadCompanyListRequest(req);
    if (!r.ok()) return r.error();
    const auto& ask = r.value();
    return Reply::Of(ops->List(ask.query, ask.with_zone, "GetCompanies"), [](const bll::ops::CompanyPage& page) {
      msg::Json companies = msg::Json::array();
      for (const auto& entry : page.entries) companies.push_back(viewOf(entry));
      return msg::Json{{"total", page.total}, {"companies", std::move(companies)}};
    });
  });

  // The stated return type lets both the reader's error and the operation's result convert to a
  // Reply.
  Bind(table, deps, "CreateCompanies", [ops](bll::UseCases&, const Scope&, Request& req) -> Reply {
    auto r = bll::backend::ReadCompanyCreateRequest(req);
    if (!r.ok()) return r.error();
    return ops->Create(r.value());
  });

  Bind(table, deps, "GetCompany", [ops](bll::UseCases&, const Scope&, Request& req) {
    const bll::ops::CompanyRequest ask = bll::backend::ReadCompanyRequest(req);
    auto entry = ops->Get(ask.id, ask.with_stat, ask.with_zone);
    return Reply::Of(entry, [](const bll::ops::CompanyEntry& e) { return msg::Json(viewOf(e)); });
  });

  Bind(table, deps, "EditCompany", [ops](bll::UseCases&, const Scope&, Request& req) -> Reply {
    auto r = bll::backend::ReadCompanyEditRequest(req);
    if (!r.ok()) return r.error();
    return ops->Edit(req.Param("id"), r.value());
  });

  // Caller aborts when no administrator is stored, so even with its result dropped the call holds
  // this route to the token check.
  Bind(table, deps, "DeleteCompany", [ops](bll::UseCases&, const Scope&, Request& req) {
    (void)Caller(req);  // the signed-in administrator; not otherwise used
    // Success answers a task id; the state and progress of a deletion are read through
    // GetDeleteTasks.
    return Reply::Of(ops->Delete(req.Param("id")), [](const std::string& task) {
      return nlohmann::ordered_json{{"task_id", task}};
    });
  });

  Bind(table, deps, "GetDeleteTasks", [ops](bll::UseCases&, const Scope&, Request& req) {
    return Reply::Of(ops->DeleteTask(req.Param("id")), [](const m::DeleteCompanyState& s) {
      // ordered_json keeps the keys in the order written here, where plain nlohmann::json would
      // sort them.
      return nlohmann::ordered_json{{"state", s.state}, {"progress", s.progress}, {"errno", s.err_no}};
    });
  });
}

}  // namespace admin::api::controllers
