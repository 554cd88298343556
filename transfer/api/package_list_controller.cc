// GET /packages and GET /packages/:id: the caller's (or, with the right
// role, a project's) package jobs filtered, ordered and paged, each shown
// as a package view built in parallel over one request cache.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/api/http_io.h"
#include "transfer/api/package_controllers.h"
#include "transfer/api/package_views.h"

namespace transfer::api {

using nlohmann::json;

namespace {

// Query parameters become a job filter, the core returns the matching jobs, and worker threads
// turn each job into a JSON view in a slot of its own, so the answer keeps the core's order. The
// workers share one LocalCache, made for this request and dropped with it. A single package takes
// a simpler path: the core finds it for the caller and one view is built without a cache. The
// constant caps the threads of one request: 12 jobs use 12, 45 jobs use 30.
constexpr int kMaxBuilders = 30;

// The package columns a list may be ordered by.
constexpr const char* kSortColumns[] = {"id",
                                        "project_id",
                                        "title",
                                        "notes",
                                        "num_files",
                                        "size",
                                        "origin_size",
                                        "expires",
                                        "expires_after_download",
                                        "is_closed",
                                        "is_broken",
                                        "is_deleted",
                                        "is_content_deleted",
                                        "is_downloadable",
                                        "downloadable_at",
                                        "deleted_by",
                                        "deleted_at",
                                        "real_delete_expires",
                                        "create_at",
                                        "update_at"};

// "[-]column" with "create"/"created" read as create_at; nullopt for any
// other text, so only a listed name reaches the ordering clause.
std::optional<std::string> sortKey(const std::string& text) {
  // "-created" loses its sign, becomes create_at, is found in the table and returns as
  // "-create_at". A lone "-" leaves an empty name and matches nothing.
  std::string name = text;
  bool desc = !name.empty() && name.front() == '-';
  if (desc) name.erase(0, 1);
  if (name == "create" || name == "created") name = "create_at";
  for (const char* c : kSortColumns) {
    if (name == c) return (desc ? "-" : "") + name;
  }
  return std::nullopt;
}

bool decimal(const std::string& s, int64_t* out) {
  // At most 18 digits are taken because any such number fits int64_t, so stoll cannot overflow.
  // Signs and blanks are refused, and `out` is left untouched on false.
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
  *out = std::stoll(s);
  return true;
}

// "begin-end", either side may be empty; anything else sets no bound.
void timeWindow(const std::string& dt, models::PackageJobFilter* f) {
  auto parts = SplitAll(dt, '-');
  if (parts.size() != 2) return;
  int64_t v = 0;
  // Each side counts on its own: "100-200" sets both bounds, while "100-x" sets only the start.
  if (decimal(parts[0], &v)) f->beg_time = v;
  if (decimal(parts[1], &v)) f->end_time = v;
}

// One list entry: the view of the job's package, with the caller's marks.
json listEntry(const App& app, const models::PackageJob& job, const std::string& caller, bool with_sender,
               bool with_receivers, bool with_state, LocalCache* cache) {
  auto pkg = models::GetPackageUnscoped(*app.db, job.package_id);
  // A package or view that can't be read gives null. The entry stays in the list as null and
  // doesn't fail the request.
  if (!pkg.ok()) return nullptr;
  auto view = BuildApiPackage(app, *pkg, &job, with_sender, with_receivers, cache);
  if (!view.ok()) return nullptr;
  json v = std::move(view).value();
  // Operation, read mark, disable details and state belong to one user's job, so they are added
  // only when the job is the caller's own. In a project-wide list other users' entries lack these
  // keys.
  if (job.user_id == caller) {
    v["operation"] = job.operation == 1 ? "u" : job.operation == 2 ? "d" : "";
    v["is_read"] = job.is_read;
    if (job.is_disable) {
      v["is_disable"] = true;
      v["disable"] = DisableView(app, job, cache);
    }
    if (with_state) {
      auto rt = app.core->GetPackageJob(job.user_id, job.package_id, job.operation);
      // If the job's state can't be had, the entry simply goes without "state".
      if (rt.ok()) v["state"] = BuildPackageState(app, *rt, *pkg, false, cache);
    }
  }
  return v;
}

}  // namespace

CommonRsp GetPackages(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  const std::string project_id = req.Query("project_id");
  const bool with_sender = QueryFlag(req, "with_sender");
  const bool with_receivers = QueryFlag(req, "with_receivers");
  const bool with_state = QueryFlag(req, "with_state");
  auto page = ParsePagination(req);
  std::string u = req.HasQuery("u") ? req.Query("u") : caller;
  // An empty "u" means the caller, just like a missing one.
  if (u.empty()) u = caller;
  const bool own = u == caller;
  // Another user's (or everybody's) list is only ever shown within one project.
  if (!own && project_id.empty()) return CommonRsp::Fail(ErrInvalidParam);

  models::PackageJobFilter f;
  if (req.HasQuery("sort") && !req.Query("sort").empty()) {
    auto key = sortKey(req.Query("sort"));
    // An unknown sort column is an error, whereas unknown values of "is_del", "t", "s" and "dt"
    // just leave their filter unset.
    if (!key) return CommonRsp::Fail(ErrInvalidParam);
    f.order_by = *key;
  }
  if (req.Query("is_del") == "1") f.is_deleted = true;
  if (req.Query("is_del") == "0") f.is_deleted = false;
  const std::string t = req.Query("t");
  // "r" selects jobs of operation 2 that can be downloaded, "s" those of operation 1; listEntry
  // shows the same numbers as "d" and "u".
  if (t == "r") {
    f.operation = 2;
    f.is_downloadable = true;
  } else if (t == "s") {
    f.operation = 1;
  }
  // "all" sets no user filter; the check above has already tied any list but the caller's own to a
  // project.
  if (u != "all") f.user_id = u;
  f.title = req.Query("title");
  f.project_id = project_id;
  timeWindow(req.Query("dt"), &f);
  // The two masks split the four state bits between them: 11 is binary 1011 and 4 is 0100, so no
  // state falls under both.
  if (req.Query("s") == "0") f.job_state_mask = 11;
  if (req.Query("s") == "1") f.job_state_mask = 4;
  if (req.HasQuery("smask")) {
    int64_t m = 0;
    // Read after "s", so a valid "smask" replaces its mask, while one that is not a number leaves
    // it in place. Only the low four bits count: 27 becomes 11.
    if (decimal(req.Query("smask"), &m)) f.job_state_mask = static_cast<uint32_t>(m & 0xf);
  }
  // Applies to the caller's own list only; a project's list of other users is not narrowed this
  // way.
  if (own) f.omit_delete_by = caller;

  // The core gets a pointer to this copy, and total_num is read back from it for the answer, so it
  // has to live until then.
  std::optional<Pagination> paging = page;
  std::optional<msg::Project> project;
  auto jobs = app.core->ListPackageJobs(caller, project_id, own, f, paging ? &*paging : nullptr, &project);
  if (!jobs.ok()) return CommonRsp::Fail(jobs.fault().AsError());
  LocalCache cache(app);
  // Done before the threads start, so the workers find the project the core has already loaded.
  if (project) cache.KeepProject(*project);

  // Sized once, before the threads start: workers write by index, and a vector growing meanwhile
  // would move the slots under them.
  std::vector<json> slots(jobs->size());
  std::atomic<size_t> next{0};
  std::mutex slots_mu;
  auto worker = [&] {
    // The atomic counter hands each index to exactly one worker, so a slow view holds up one
    // thread and the others go on with the rest.
    for (size_t i = next++; i < jobs->size(); i = next++) {
      json v = listEntry(app, (*jobs)[i], caller, with_sender, with_receivers, with_state, &cache);
      // The view is built before the lock is taken, so the threads wait for each other only while
      // storing a result.
      std::lock_guard<std::mutex> lock(slots_mu);
      slots[i] = std::move(v);
    }
  };
  std::vector<std::thread> builders;
  size_t n = std::min<size_t>(kMaxBuilders, jobs->size());
  for (size_t k = 0; k < n; ++k) builders.emplace_back(worker);
  // The workers use locals of this function by reference, so all must be joined before the slots
  // are read or the function returns.
  for (auto& b : builders) b.join();

  // Without paging the total is simply the number of jobs returned.
  json rsp{{"total_num", paging ? paging->total_num : static_cast<int64_t>(jobs->size())}, {"packages", json::array()}};
  for (auto& v : slots) rsp["packages"].push_back(std::move(v));
  return CommonRsp::Json(rsp.dump());
}

CommonRsp GetPackage(const App& app, const Request& req) {
  const std::string caller = CtxUserId(req);
  const std::string package_id = req.Param("id");
  const std::optional<int> op_number = QueryOperation(req);
  if (!op_number) return CommonRsp::Fail(ErrInvalidParam);
  const int operation = *op_number;
  const bool with_sender = QueryFlag(req, "with_sender");
  // Receivers are never shown for operation 2, even when the query asks for them.
  const bool with_receivers = QueryFlag(req, "with_receivers") && operation != 2;
  const bool with_state = QueryFlag(req, "with_state");

  std::optional<PackageJobView> job;
  auto pkg = app.core->PackageOfCaller(caller, package_id, operation, &job);
  if (!pkg.ok()) return CommonRsp::Fail(pkg.fault().AsError());
  // The job may be absent even when the package is found. The view is then built without a job
  // row, and state and disable details are left out.
  auto view = BuildApiPackage(app, *pkg, job ? &job->row : nullptr, with_sender, with_receivers, nullptr);
  if (!view.ok()) return CommonRsp::Fail(ErrDBFailed);
  json v = std::move(view).value();
  if (job) {
    if (with_state) v["state"] = BuildPackageState(app, *job, *pkg, true, nullptr);
    if (job->row.is_disable) {
      v["is_disable"] = true;
      v["disable"] = DisableView(app, job->row, nullptr);
    }
  }
  // Echoes the query text as the client sent it, not the number it was read as.
  v["operation"] = req.Query("op");
  return CommonRsp::Json(v.dump());
}

}  // namespace transfer::api
