// Asks of the package, file and live-task requests.
#include "bll/backend/op_asks.h"

#include "bll/backend/page_ask.h"
#include "bll/backend/params.h"

namespace bll::backend {

using platform::http::Request;

namespace {

// Copies the query values and the path id of package, file and live-task requests into fresh
// records for the operations. Nothing is answered here: a bad page or a refused sort key is stored
// in the record as an error, beside the other values, for the operation to report. On/off values
// pass through GetBoolean, so an empty or unknown text reads as false.
bool flag(const Request& req, const char* name) { return GetBoolean(req.Query(name)); }

// The "order_by" key under `rule`: a refusal to answer, or the key to use.
std::string sortKey(const Request& req, SortKeyRule rule, std::optional<bll::Error>* refusal) {
  std::string key = req.Query("order_by");
  // An empty key means no sorting was asked for; it must leave before CheckSortKey, which refuses
  // an empty column name.
  if (key.empty()) return key;
  std::optional<bll::Error> bad = CheckSortKey(key);
  if (!bad) return key;
  // Under kDrop the refusal stays unset, so "name up" ends up just like a request without a sort
  // key.
  if (rule == SortKeyRule::kRefuse) *refusal = bad;
  return "";
}

}  // namespace

bll::ops::PackageListAsk PackageListAskOf(const Request& req, SortKeyRule rule, bool with_company) {
  bll::ops::PackageListAsk ask;
  ask.page = WrappedPageAsk(req);
  ask.filter = req.Query("filter");
  ask.ws = req.Query("ws");
  ask.user = req.Query("user");
  ask.op = req.Query("op");
  ask.del = req.Query("del");
  // The raw text is kept beside the flag: "0" and an empty value both give false here, but differ
  // in del.
  ask.del_flag = GetBoolean(ask.del);
  ask.order_by = sortKey(req, rule, &ask.order_error);
  ask.with_ws = flag(req, "with_ws");
  // With with_company false the flag stays off whatever the query says.
  ask.with_company = with_company && flag(req, "with_company");
  ask.with_sender = flag(req, "with_sender");
  ask.with_receiver = flag(req, "with_receiver");
  ask.with_state = flag(req, "with_state");
  return ask;
}

bll::ops::PackageAsk PackageAskOf(const Request& req) {
  bll::ops::PackageAsk ask;
  ask.id = req.Param("id");
  ask.with_ws = flag(req, "with_ws");
  ask.with_sender = flag(req, "with_sender");
  ask.with_receivers = flag(req, "with_receivers");
  ask.with_state = flag(req, "with_state");
  ask.user = req.Query("user");
  ask.op = req.Query("op");
  return ask;
}

bll::ops::PackageFilesAsk PackageFilesAskOf(const Request& req, SortKeyRule rule) {
  bll::ops::PackageFilesAsk ask;
  ask.id = req.Param("id");
  ask.page = WrappedPageAsk(req);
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

bll::ops::FileAsk FileAskOf(const Request& req) {
  bll::ops::FileAsk ask;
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

bll::ops::LiveTasksAsk LiveTasksAskOf(const Request& req) {
  bll::ops::LiveTasksAsk ask;
  ask.page = WrappedPageAsk(req);
  ask.user = req.Query("user");
  ask.op = req.Query("op");
  ask.file = req.Query("file");
  ask.active = req.Query("active");
  // These three stay text rather than going through flag(), so the operation receives "1" and
  // "true" as different values.
  ask.with_extra = req.Query("with_extra");
  ask.with_mb = req.Query("with_mb");
  ask.with_rt = req.Query("with_rt");
  return ask;
}

}  // namespace bll::backend
