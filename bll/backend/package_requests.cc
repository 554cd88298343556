// Reading the package, file and live-task requests.
#include "bll/backend/package_requests.h"

#include "bll/backend/bind.h"
#include "bll/backend/params.h"

namespace bll::backend {

using platform::http::Request;

namespace {

// Reads package, file and live-task requests into the records the operations take, and a JSON body
// into a list of texts. The Read functions have no error return: paging and sort errors travel
// inside the record, while the other fields are still filled. BindStringList instead returns its
// error directly, since it has no record to carry one.
bool flag(const Request& req, const char* name) { return GetBoolean(req.Query(name)); }

// The "order_by" key under `rule`: a refusal to answer, or the key to use.
std::string sortKey(const Request& req, SortKeyRule rule, std::optional<bll::Error>* refusal) {
  // Three outcomes: a valid key comes back unchanged, such as "-size"; a bad one comes back empty,
  // with *refusal set under kRefuse and untouched under kDrop.
  std::string key = req.Query("order_by");
  if (key.empty()) return key;
  std::optional<bll::Error> bad = CheckSortKey(key);
  if (!bad) return key;
  if (rule == SortKeyRule::kRefuse) *refusal = bad;
  return "";
}

}  // namespace

bll::ops::PackageListRequest ReadPackageListRequest(const Request& req, SortKeyRule rule, bool with_company) {
  bll::ops::PackageListRequest ask;
  ask.page = ReadPageRequest(req);
  ask.filter = req.Query("filter");
  ask.ws = req.Query("ws");
  ask.user = req.Query("user");
  ask.op = req.Query("op");
  ask.del = req.Query("del");
  ask.del_flag = GetBoolean(ask.del);
  // A refusal lands in order_error and order_by is then empty, so order_error is what tells a
  // refused key from an absent one.
  ask.order_by = sortKey(req, rule, &ask.order_error);
  ask.with_ws = flag(req, "with_ws");
  ask.with_company = with_company && flag(req, "with_company");
  ask.with_sender = flag(req, "with_sender");
  ask.with_receiver = flag(req, "with_receiver");
  ask.with_state = flag(req, "with_state");
  return ask;
}

bll::ops::PackageRequest ReadPackageRequest(const Request& req) {
  bll::ops::PackageRequest ask;
  ask.id = req.Param("id");
  ask.with_ws = flag(req, "with_ws");
  ask.with_sender = flag(req, "with_sender");
  ask.with_receivers = flag(req, "with_receivers");
  ask.with_state = flag(req, "with_state");
  ask.user = req.Query("user");
  ask.op = req.Query("op");
  return ask;
}

bll::ops::PackageFilesRequest ReadPackageFilesRequest(const Request& req, SortKeyRule rule) {
  bll::ops::PackageFilesRequest ask;
  ask.id = req.Param("id");
  ask.page = ReadPageRequest(req);
  ask.order_by = sortKey(req, rule, &ask.order_error);
  ask.filter = req.Query("filter");
  ask.user = req.Query("user");
  ask.op = req.Query("op");
  ask.with_sender = flag(req, "with_sender");
  ask.with_receivers = flag(req, "with_receivers");
  ask.with_state = flag(req, "with_state");
  ask.with_pkg = flag(req, "with_pkg");
  ask.with_ws = flag(req, "with_ws");
  return ask;
}

bll::ops::FileRequest ReadFileRequest(const Request& req) {
  bll::ops::FileRequest ask;
  ask.id = req.Param("id");
  ask.with_state = flag(req, "with_state");
  ask.user = req.Query("user");
  ask.op = req.Query("op");
  ask.with_sender = flag(req, "with_sender");
  ask.with_receivers = flag(req, "with_receivers");
  ask.with_pkg = flag(req, "with_pkg");
  ask.with_ws = flag(req, "with_ws");
  return ask;
}

bll::ops::LiveTasksRequest ReadLiveTasksRequest(const Request& req) {
  bll::ops::LiveTasksRequest ask;
  ask.page = ReadPageRequest(req);
  ask.user = req.Query("user");
  ask.op = req.Query("op");
  ask.file = req.Query("file");
  ask.active = req.Query("active");
  ask.with_extra = req.Query("with_extra");
  ask.with_mb = req.Query("with_mb");
  ask.with_rt = req.Query("with_rt");
  return ask;
}

// All or nothing: the first wrong element ends the read with its TypeError, so ["a", 1] gives an
// error and not a list holding "a".
bll::Outcome<std::vector<std::string>> BindStringList(const platform::http::Request& req) {
  auto body = BindJson(req);
  if (!body.ok()) return body.error();
  const nlohmann::json& j = body.value();
  std::vector<std::string> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return TypeError("[]string", j, "");
  for (const auto& item : j) {
    // Null is accepted only in place of the whole body; inside the array, as in [null], it is
    // refused like a number.
    if (!item.is_string()) return TypeError("string", item, "");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// With no paging in the query neither branch runs, and the record keeps its default limit and
// offset.
bll::ops::PageRequest ReadPageRequest(const platform::http::Request& req) {
  bll::ops::PageRequest ask;
  PaginationResult p = GetPagination(req);
  if (p.error) {
    // The error from GetPagination is wrapped once more: its text form becomes the message of a
    // new invalid-param error.
    ask.error = bll::NewInvalidParamError(p.error->Text());
  } else if (p.pagination) {
    auto [limit, offset] = p.pagination->LimitOffset();
    ask.limit = limit;
    ask.offset = offset;
  }
  return ask;
}

}  // namespace bll::backend
