// The internal API: live traffic of projects, users' package events,
// deletion of a project's packages and of listed packages, and whether a
// project still has running transfers.
#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/api/controllers.h"
#include "transfer/api/http_io.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/task.h"

namespace transfer::api {

namespace {

// Handlers here take their input from the query, path or JSON body, go to the database models and
// app.core, and answer a CommonRsp. The two deletions differ in when they finish: a project's
// packages are collected page by page and handed to the core to be deleted after the answer, while
// listed packages are deleted one after another before it. runningTasks is shared by the listed
// deletion, which refuses when it finds a task, and by the project check, which reports whether it
// found one. No state is kept here between requests.
constexpr int kProjectJobsPageSize = 20;
constexpr int kProjectDeleteWorkers = 20;
// Recorded as the deleting operator when a listed deletion carries no "operator" header.
constexpr char kDefaultOperator[] = "admin";

// Tasks of the project (or package) in state 1.
platform::Result<std::vector<models::Task>> runningTasks(const App& app, const std::string& project_id,
                                                         const std::string& package_id) {
  // Each of the two callers narrows by one id and passes the other as an empty string.
  models::TaskFilter f;
  f.project_id = project_id;
  f.package_id = package_id;
  f.state = 0;  // running
  return models::GetTasks(*app.db, f);
}

}  // namespace

CommonRsp GetActiveTaskTraffic(const App& app, const Request& req) {
  const std::string ids = req.Query("project_ids");
  if (ids.empty()) return CommonRsp::Fail(ErrInvalidParam);
  std::vector<TasksSizeTraffic> out;
  for (const std::string& project_id : SplitAll(ids, ',')) {
    auto hours = app.core->GetActiveHourTasks(project_id);
    // A project whose figures cannot be read is left out of the answer and the others are still
    // reported. A project that has no active hours does get an entry, so absence means failure,
    // not silence.
    if (!hours.ok()) {
      OSVIK_ERRORF("active hour tasks of project(%s) failed, %s\n", project_id, hours.fault().ToString());
      continue;
    }
    TasksSizeTraffic t;
    t.project_id = project_id;
    for (const HourFigures& h : *hours) {
      const auto traffic = static_cast<int64_t>(h.Traffic());
      // Operation 1 counts towards size and upward traffic, and other operations only towards
      // downward traffic. An hour with operation 1, size 100 and traffic 120 and one with
      // operation 2 and traffic 50 add up to size 100, up 120, down 50.
      if (h.operation == 1) {
        t.size += static_cast<int64_t>(h.Size());
        t.traffic_up += traffic;
      } else {
        t.traffic_down += traffic;
      }
    }
    out.push_back(t);
  }
  return CommonRsp::Json(Encode(out));
}

CommonRsp GetEvents(const App& app, const Request& req) {
  const std::string user_id = req.Query("user_id");
  if (user_id.empty()) return CommonRsp::Fail(ErrInvalidParam);
  OSVIK_DEBUGF("keepalive(get_event) user:%s\n", user_id);
  std::vector<std::string> events = app.core->GetPackageEvents(user_id);
  // Having nothing to report is answered as JSON null, not as an empty array; the same holds
  // further down when no event text could be used.
  if (events.empty()) return CommonRsp::Json("null");
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& text : events) {
    // With exceptions switched off, a malformed text gives a discarded value, which is not an
    // object, so the next line drops it and the remaining events still go out.
    nlohmann::json ev = nlohmann::json::parse(text, nullptr, false);
    if (!ev.is_object()) continue;
    ev["topic"] = "pkg";
    list.push_back(std::move(ev));
  }
  if (list.empty()) return CommonRsp::Json("null");
  std::string body = list.dump();
  OSVIK_DEBUGF("user_id:%s events:%s\n", user_id, body);
  return CommonRsp::Json(std::move(body));
}

CommonRsp DeleteProject(const App& app, const Request& req) {
  const std::string project_id = req.Param("id");
  ProjectDeletedReq body;
  // The order of the tests matters: project may be absent, so it is tested before creater is read
  // through it.
  if (!BindJson(app, req, &body, BindMode::kShowReq).ok() || project_id.empty() || body.operator_id.empty() ||
      !body.project || !body.project->creater) {
    return CommonRsp::Fail(ErrInvalidParam);
  }
  // The body must describe the project the path names: the cache entry and
  // every deletion below follow the path id.
  if (body.project->id != project_id) return CommonRsp::Fail(ErrInvalidParam);
  // The cache entry is written before any package is looked up; if that fails, the request ends
  // with nothing deleted.
  if (auto s = app.core->SetProjectCache(*body.project); !s.ok()) return CommonRsp::Fail(s.fault());

  CommonRsp rsp;
  std::vector<std::string> package_ids;
  models::PackageJobFilter filter;
  filter.project_id = project_id;
  filter.operation = 1;
  // Pages are read until one comes back empty. With 45 jobs that is pages of 20, 20 and 5 and a
  // fourth, empty one. All ids are gathered before the deletions start, so deleting cannot shift
  // rows between pages while they are read.
  for (int page_no = 1;; ++page_no) {
    Pagination page;
    page.per_size = kProjectJobsPageSize;
    page.no = page_no;
    auto jobs = models::GetPackageJobs(*app.db, &filter, &page);
    if (!jobs.ok()) {
      OSVIK_ERRORF("delete project(%s): package jobs page %d failed, %s\n", project_id, page_no, jobs.status());
      rsp = CommonRsp::Fail(ErrDBFailed);
      break;
    }
    if (jobs->empty()) break;
    for (const auto& job : *jobs) package_ids.push_back(job.package_id);
  }
  // The count has to be logged before the list is moved into the core's call below.
  OSVIK_INFOF("delete project(%s) by %s: %d packages\n", project_id, body.operator_id, package_ids.size());

  // The deletions go on after the answer, owned by the core, which
  // finishes them before the service exits.
  app.core->PackageDeleteAllAsync(std::move(package_ids), body.operator_id, kProjectDeleteWorkers);
  return rsp;
}

CommonRsp PrivateDeletePackages(const App& app, const Request& req) {
  std::vector<std::string> ids;
  if (!BindJson(app, req, &ids, BindMode::kShowReq).ok()) return CommonRsp::Fail(ErrInvalidParam);
  std::string by = req.Header("operator");
  if (by.empty()) by = kDefaultOperator;

  // A full pass over the ids comes before the first deletion, so one package with a task found
  // here refuses the whole request and leaves the other packages untouched.
  for (const std::string& id : ids) {
    if (id.empty()) continue;  // no package; an empty filter would name every task
    auto running = runningTasks(app, "", id);
    if (!running.ok()) return CommonRsp::Fail(AdHocError(running.status().message()));
    if (!running->empty()) return CommonRsp::Fail(ErrPackageBeingTransferredIsNotAllowDelete);
  }
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    auto pkg = models::GetPackage(*app.db, id);
    if (!pkg.ok()) {
      // A package that is already gone counts as done, so a list naming it does not fail.
      if (models::IsNotExist(pkg.status())) continue;
      OSVIK_ERRORF("[private delete package] %s\n", pkg.status().message());
      return CommonRsp::Fail(AdHocError(pkg.status().message()));
    }
    auto s = app.core->PackageDelete(id, by);
    // A failure ends the request at once. Packages earlier in the list are already deleted by then
    // and are not restored.
    if (!s.ok()) {
      Error e = s.fault().AsError();
      OSVIK_ERRORF("[private delete package] %s\n", e.reason);
      return CommonRsp::Fail(AdHocError(e.reason));
    }
  }
  return CommonRsp::Json("null");
}

CommonRsp PrivateCheckExistTransmissionPackageByProject(const App& app, const Request& req) {
  auto running = runningTasks(app, req.Param("id"), "");
  if (!running.ok()) return CommonRsp::Fail(AdHocError(running.status().message()));
  // The body is a bare JSON boolean, not an object.
  return CommonRsp::Json(running->empty() ? "false" : "true");
}

}  // namespace transfer::api
