// Server configuration, totals and activities.
#include "admin/api/controllers/system.h"

#include <nlohmann/json.hpp>

#include "admin/api/controllers/permission.h"
#include "admin/api/controllers/bind_fn.h"
#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "bll/ops/activities.h"
#include "mirel/utils/cache/redis.h"

namespace admin::api::controllers {
namespace {

using bll::Error;
using bll::backend::AnswerError;
using platform::http::Request;
using platform::http::Response;

constexpr const char* kServerConfigKey = "serverconfig";

// Reads a JSON number member that may be absent or null.
std::optional<Error> readNumber(const nlohmann::json& body, const char* key, std::optional<double>* out) {
  out->reset();
  double v = 0;
  if (auto e = bll::backend::ReadField(body, key, &v)) return e;
  auto it = body.find(key);
  if (it != body.end() && !it->is_null()) *out = v;
  return std::nullopt;
}

// The edit record; every member the body lacks stays null.
std::variant<infras::rpc::EditServerConfig, Error> bindEdit(const nlohmann::json& body) {
  infras::rpc::EditServerConfig e;
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"version", &e.version},         {"zerin_manager_code", &e.zerin_manager_code},
      {"system_start_dt", &e.system_start_dt}, {"server_name", &e.server_name},
      {"hostname", &e.host_name}};
  const std::pair<const char*, std::optional<int64_t>*> ints[] = {
      {"compatibility_s", &e.compatibility_s},
      {"compatibility_e", &e.compatibility_e},
      {"max_available_traffic", &e.max_available_traffic},
      {"max_upload_bps", &e.max_upload_bps},
      {"max_download_bps", &e.max_download_bps},
      {"project_max_segs_num", &e.project_max_segs_num},
      {"project_min_seg_size", &e.project_min_seg_size},
      {"project_max_seg_size", &e.project_max_seg_size},
      {"calcu_traffic_interval", &e.calcu_traffic_interval},
      {"package_expire", &e.package_expire},
      {"package_delete_expire", &e.package_delete_expire},
      {"security_group", &e.security_group}};
  for (const auto& [key, out] : texts) {
    if (auto err = bll::backend::ReadField(body, key, out)) return *err;
  }
  for (const auto& [key, out] : ints) {
    if (auto err = bll::backend::ReadField(body, key, out)) return *err;
  }
  for (auto [key, out] : {std::pair{"overdraw_n", &e.overdraw_n}, std::pair{"size_n", &e.size_n}}) {
    if (auto err = readNumber(body, key, out)) return *err;
  }
  return e;
}

void getServerConfig(const Deps& deps, const Request&, Response& res) {
  auto row = deps.domain->Cases().ServerConfigUC.Repository()->GetServerConfig();
  if (!row.ok()) {
    AnswerError(res, bll::NewDatabaseError(row.status().message()));
    return;
  }
  admin::msg::Json j = admin::msg::NewServerConfig(*row);
  bll::backend::AnswerJson(res, j);
}

void editServerConfig(const Deps& deps, const Request& req, Response& res) {
  if (!HasPermission(Caller(req), "put_server_config")) {
    AnswerError(res, bll::ErrForbidden);
    return;
  }
  auto bound = bll::backend::BindJson(req);
  if (auto* e = std::get_if<Error>(&bound)) {
    AnswerError(res, *e);
    return;
  }
  auto edit = bindEdit(std::get<nlohmann::json>(bound));
  if (auto* e = std::get_if<Error>(&edit)) {
    AnswerError(res, *e);
    return;
  }
  auto sent = deps.domain->Cases().ServerConfigUC.EditServerConfig({}, std::get<infras::rpc::EditServerConfig>(edit));
  if (!sent.ok()) {
    AnswerError(res, bll::FromRpcFailure(sent.failure()));
    return;
  }
  // The next read fetches the row the management service wrote.
  mirel::cache::DoDel(kServerConfigKey);
  res.SetStatus(200);
}

void getTotals(const Deps& deps, const Request& req, Response& res) {
  int64_t beg = 0;
  if (std::string text = req.Query("beg"); !text.empty()) {
    auto n = bll::backend::ParseInteger(text);
    if (auto* e = std::get_if<Error>(&n)) {
      AnswerError(res, *e);
      return;
    }
    beg = std::get<int64_t>(n);
  }
  auto totals = bll::ops::ReadTotals(deps.domain->Cases(), bll::ops::PlatformScope("admin"), beg);
  if (auto* e = std::get_if<Error>(&totals)) {
    AnswerError(res, *e);
    return;
  }
  admin::msg::Json j = std::get<domain::models::CompanyTotals>(totals);
  bll::backend::AnswerJson(res, j);
}

void getActivities(const Deps& deps, const Request& req, Response& res) {
  bll::ops::ActivityPage page;
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) {
    AnswerError(res, bll::NewInvalidParamError(paging.error->Text()));
    return;
  }
  if (paging.pagination) std::tie(page.limit, page.offset) = paging.pagination->LimitOffset();
  if (std::string action = req.Query("action"); !action.empty()) {
    auto n = bll::backend::ParseInteger(action);
    if (auto* e = std::get_if<Error>(&n)) {
      AnswerError(res, *e);
      return;
    }
    page.action = std::get<int64_t>(n);
  }
  auto list = bll::ops::ListActivities(deps.domain->Cases(), bll::ops::PlatformScope("admin"), page);
  if (auto* e = std::get_if<Error>(&list)) {
    AnswerError(res, *e);
    return;
  }
  const auto& rows = std::get<domain::repos::ListResult<domain::models::OperationLog>>(list);
  admin::msg::Json items = admin::msg::Json::array();
  for (const auto& r : rows.rows) items.push_back(*admin::msg::NewActitity(&r));
  bll::backend::AnswerJson(res, {{"total", rows.total}, {"activities", std::move(items)}});
}

}  // namespace

void BindSystem(bll::backend::RouteTable& table, const Deps& deps) {
  BindFn(table, deps, "GetServerConfig", getServerConfig);
  BindFn(table, deps, "EditServerConfig", editServerConfig);
  BindFn(table, deps, "GetTotals", getTotals);
  BindFn(table, deps, "GetActivities", getActivities);
}

}  // namespace admin::api::controllers
