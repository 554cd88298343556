// Reading the server-configuration, totals and activities requests.
#include "bll/backend/system_requests.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "bll/backend/bind.h"
#include "bll/backend/params.h"

namespace bll::backend {
namespace {

// A JSON number member that may be absent or null.
std::optional<bll::Error> readNumber(const nlohmann::json& body, const char* key, std::optional<double>* out) {
  // Cleared first, so that a refused, absent or null member does not leave an earlier value
  // behind.
  out->reset();
  double v = 0;
  if (auto e = ReadField(body, key, &v)) return e;
  // v is 0 both for a member sent as 0 and for a missing one, so the member is looked up again:
  // {"size_n":0} gives 0, while {"size_n":null} gives no value.
  auto it = body.find(key);
  if (it != body.end() && !it->is_null()) *out = v;
  return std::nullopt;
}

// A decimal integer query member; absent or empty leaves `out` as it is.
template <class Int>
std::optional<bll::Error> readInteger(const platform::http::Request& req, const char* name, Int* out) {
  const std::string text = req.Query(name);
  // Returns before ParseInteger, so a missing parameter is not refused as a malformed number.
  if (text.empty()) return std::nullopt;
  auto n = ParseInteger(text);
  if (!n.ok()) return n.error();
  *out = n.value();
  return std::nullopt;
}

}  // namespace

bll::Outcome<infras::rpc::EditServerConfig> ReadServerConfigEditRequest(const platform::http::Request& req) {
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const auto& body = bound.value();
  infras::rpc::EditServerConfig e;
  // Each key is the JSON name and need not match the member it fills: "hostname" goes to
  // host_name. A new member belongs in the table of its type, since the pointer type is fixed per
  // table.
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
  // Texts are read first, then integers, then the two fractional numbers. With several bad members
  // the client is told of the first in this order, not of the first in its body.
  for (const auto& [key, out] : texts) {
    if (auto err = ReadField(body, key, out)) return *err;
  }
  for (const auto& [key, out] : ints) {
    if (auto err = ReadField(body, key, out)) return *err;
  }
  // These two go through readNumber as doubles, so a fraction such as 1.5 is kept.
  for (auto [key, out] : {std::pair{"overdraw_n", &e.overdraw_n}, std::pair{"size_n", &e.size_n}}) {
    if (auto err = readNumber(body, key, out)) return *err;
  }
  return e;
}

bll::Outcome<ops::TotalsRequest> ReadTotalsRequest(const platform::http::Request& req) {
  ops::TotalsRequest ask;
  // With "beg" missing or empty, ask.beg keeps the value it was constructed with.
  if (auto e = readInteger(req, "beg", &ask.beg)) return *e;
  return ask;
}

bll::Outcome<ops::ActivityListRequest> ReadActivityListRequest(const platform::http::Request& req) {
  ops::ActivityListRequest page;
  auto paging = GetPagination(req);
  if (paging.error) return bll::NewInvalidParamError(paging.error->Text());
  // page_no=3 with page_size=20 gives limit 20 and offset 40. Without paging parameters, page
  // keeps its initial limit and offset.
  if (paging.pagination) std::tie(page.limit, page.offset) = paging.pagination->LimitOffset();
  // Read after the paging, so a request with both wrong gets the paging error.
  if (auto e = readInteger(req, "action", &page.action)) return *e;
  return page;
}

}  // namespace bll::backend
