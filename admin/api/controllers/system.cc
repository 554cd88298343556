// Server configuration, totals and activities.
#include "admin/api/controllers/system.h"

#include <nlohmann/json.hpp>

#include "admin/api/controllers/bind.h"
#include "admin/api/controllers/permission.h"
#include "admin/api/msg/views.h"
#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "bll/ops/activities.h"
#include "bll/ops/system.h"

namespace admin::api::controllers {
namespace {

using bll::Error;
using platform::http::Request;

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
std::variant<infras::rpc::EditServerConfig, Error> bindEdit(const Request& req) {
  auto bound = bll::backend::BindJson(req);
  if (auto* e = std::get_if<Error>(&bound)) return *e;
  const auto& body = std::get<nlohmann::json>(bound);
  infras::rpc::EditServerConfig e;
  const std::pair<const char*, std::optional<std::string>*> texts[] = {{"version", &e.version},
                                                                       {"zerin_manager_code", &e.zerin_manager_code},
                                                                       {"system_start_dt", &e.system_start_dt},
                                                                       {"server_name", &e.server_name},
                                                                       {"hostname", &e.host_name}};
  const std::pair<const char*, std::optional<int64_t>*> ints[] = {{"compatibility_s", &e.compatibility_s},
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

Reply getServerConfig(const Deps& deps, const Request&) {
  return Reply::Of(bll::ops::GetServerConfig(deps.domain->Cases()),
                   [](const auto& row) -> admin::msg::Json { return admin::msg::NewServerConfig(row); });
}

Reply editServerConfig(const Deps& deps, const Request& req) {
  if (!HasPermission(Caller(req), "put_server_config")) return bll::ErrForbidden;
  return Reply(bll::ops::EditServerConfig(deps.domain->Cases(), bindEdit(req)));
}

Reply getTotals(const Deps& deps, const Request& req) {
  int64_t beg = 0;
  if (std::string text = req.Query("beg"); !text.empty()) {
    auto n = bll::backend::ParseInteger(text);
    if (auto* e = std::get_if<Error>(&n)) return *e;
    beg = std::get<int64_t>(n);
  }
  auto totals = bll::ops::ReadTotals(deps.domain->Cases(), bll::ops::PlatformScope("admin"), beg);
  if (auto* e = std::get_if<Error>(&totals)) return *e;
  admin::msg::Json j = std::get<domain::models::CompanyTotals>(totals);
  return Reply::View(j);
}

Reply getActivities(const Deps& deps, const Request& req) {
  bll::ops::ActivityPage page;
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) return bll::NewInvalidParamError(paging.error->Text());
  if (paging.pagination) std::tie(page.limit, page.offset) = paging.pagination->LimitOffset();
  if (std::string action = req.Query("action"); !action.empty()) {
    auto n = bll::backend::ParseInteger(action);
    if (auto* e = std::get_if<Error>(&n)) return *e;
    page.action = std::get<int64_t>(n);
  }
  auto list = bll::ops::ListActivities(deps.domain->Cases(), bll::ops::PlatformScope("admin"), page);
  if (auto* e = std::get_if<Error>(&list)) return *e;
  const auto& rows = std::get<domain::repos::ListResult<domain::models::OperationLog>>(list);
  admin::msg::Json items = admin::msg::Json::array();
  for (const auto& r : rows.rows) items.push_back(*admin::msg::NewActitity(&r));
  return Reply::View(nlohmann::ordered_json{{"total", rows.total}, {"activities", std::move(items)}});
}

}  // namespace

void BindSystem(bll::backend::RouteTable& table, const Deps& deps) {
  BindEach(table, deps,
           {
               {"GetServerConfig", getServerConfig},
               {"EditServerConfig", editServerConfig},
               {"GetTotals", getTotals},
               {"GetActivities", getActivities},
           });
}

}  // namespace admin::api::controllers
