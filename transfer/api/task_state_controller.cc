// The zones' task-state callback and the clients' transfer-error reports.
#include <atomic>
#include <chrono>
#include <optional>

#include "osvik/utils/log/log.h"
#include "transfer/api/controllers.h"
#include "transfer/api/http_io.h"
#include "transfer/models/common.h"
#include "transfer/models/package_job.h"

namespace transfer::api {
namespace {

// Whether a batch of n reports finds the backlog past a bound; logged at
// most once a second, with the refusals since.
bool backlogFull(const App& app, size_t n) {
  const ApiSettings& api = app.config.api;
  const PendingFigures p = app.core->PendingReports();
  // An empty backlog takes a batch of any size; otherwise a batch larger than the bound could
  // never get in. With a bound of 100, a batch of 150 passes at count 0, while at count 1 a batch
  // of 99 passes (100) and one of 100 is refused (101).
  const bool by_count =
      api.max_pending_reports > 0 && p.count > 0 && p.count + n > static_cast<size_t>(api.max_pending_reports);
  // Widened to 64 bits before the multiplication, so a large number of seconds cannot overflow an
  // int. A bound of 60 refuses from 60000 ms on.
  const bool by_age = api.max_pending_report_age > 0 && p.oldest_age_ms >= int64_t{api.max_pending_report_age} * 1000;
  if (!by_count && !by_age) return false;
  static std::atomic<int64_t> last_log{0};
  static std::atomic<int64_t> refused{0};
  // fetch_add gives the value before the addition, so the 1 counts this refusal too.
  const int64_t since = refused.fetch_add(1) + 1;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  int64_t last = last_log.load();
  // Of several threads that find the second over, the exchange lets one through; the others see
  // `last_log` changed and skip the line.
  if (now - last >= 1000 && last_log.compare_exchange_strong(last, now)) {
    // Subtracts what this line reports instead of storing 0, so refusals counted meanwhile are
    // kept: with `since` 5 and the counter already at 7, 2 remain for the next line.
    refused.fetch_sub(since);
    OSVIK_WARNINGF("task states refused (%d batches): %d stored states wait, the oldest for %d ms (bounds %d, %d s)\n",
                   since, p.count, p.oldest_age_ms, api.max_pending_reports, api.max_pending_report_age);
  }
  return true;
}

}  // namespace

CommonRsp UpdateTaskStates(const App& app, const Request& req) {
  std::vector<msg::TaskState> states;
  if (!BindJson(app, req, &states, BindMode::kAlways).ok()) return CommonRsp::Fail(ErrInvalidParam);
  // Nothing of a refused batch is stored: the zone sends it again whole.
  if (!states.empty() && backlogFull(app, states.size())) return CommonRsp::Fail(ErrTooManyPendingTaskStates);
  // With zone authentication, a zone may only report its own tasks.
  const std::string* issuer = req.ValueAs<std::string>(kCtxZoneId);
  // Stays empty when the request context carries no zone id, and the batch is then stored without
  // a zone to hold its tasks against.
  const std::optional<std::string> zone_id = issuer != nullptr ? std::optional<std::string>(*issuer) : std::nullopt;
  if (auto stored = app.core->StoreReportBatch(zone_id, states); !stored.ok()) {
    return CommonRsp::Fail(stored.fault().AsError());
  }
  return CommonRsp::Json("");
}

CommonRsp TransferError(const App& app, const Request& req) {
  TransferErrorReq body;
  if (!BindJson(app, req, &body, BindMode::kAlways).ok()) return CommonRsp::Fail(ErrInvalidParam);
  // 0 means that the text names no operation, and it is refused even when `err_no` is 0.
  const int operation = OperationNumber(body.operation);
  if (operation == 0) {
    OSVIK_ERRORF("invalid operation string '%s'\n", body.operation);
    return CommonRsp::Fail(ErrInvalidParam);
  }
  // Answered before the database is asked, so a report without an error succeeds even for an
  // unknown package, and no event is sent.
  if (body.err_no == 0) {
    OSVIK_DEBUGF("transfer_error: no error\n");
    return CommonRsp::Json("null");
  }
  const std::string user_id = CtxUserId(req);
  // The job is looked up under the caller's own user id, so a client can report errors only for
  // its own jobs. The row serves as proof of existence; the event is filled from the request.
  auto job = models::GetPackageJob(*app.db, user_id, body.package_id, operation);
  if (!job.ok()) {
    if (models::IsNotExist(job.status())) return CommonRsp::Fail(ErrResourceNotFound);
    OSVIK_ERRORF("transfer_error: package job of %s in %s failed, %s\n", user_id, body.package_id, job.status());
    return CommonRsp::Fail(ErrDBFailed);
  }
  TransferErrorEvent ev;
  ev.user_id = user_id;
  ev.package_id = body.package_id;
  ev.operation = operation;
  ev.err_no = body.err_no;
  ev.errmsg = body.errmsg;
  ev.time = models::NowUnix();
  app.core->NotifyTransferError(ev);
  return CommonRsp::Json("null");
}

}  // namespace transfer::api
