// RequestTransfer: the upload and download directions of a client's
// transfer request.
#include "transfer/service/core/transfer_request.h"

#include <optional>
#include <utility>
#include <vector>

#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"
#include "transfer/models/common.h"
#include "transfer/models/file.h"
#include "transfer/models/file_job.h"
#include "transfer/models/package_job.h"
#include "transfer/models/task.h"
#include "transfer/models/unpack.h"
#include "transfer/models/zone.h"
#include "transfer/service/core/transfer_rules.h"
#include "transfer/service/core/zone_lookup.h"
#include "transfer/service/rpc/zone.h"

namespace transfer::core {

namespace {

// Turns one client request into a running zone task plus its database row. RequestTransfer builds
// a TransferCtx, fills in the file, project and permission as its checks pass, and hands it to
// uploadTransfer or downloadTransfer. Both need a live package job and a file job, work out what
// is left to move, apply the quota in hosted mode, get a Placement and then ask the zone to start
// the task. The zone acts before the task row exists, so a failure to record it must be followed
// by stopping the task at the zone.
constexpr int kUpload = 1;
constexpr int kDownload = 2;

// What both directions share.
struct TransferCtx {
  // These references borrow the arguments of RequestTransfer, so a context must not outlive that
  // call.
  const TransferParts& parts;
  const TransferAsk& ask;
  const msg::TransferReq& body;
  models::File file;
  msg::Project project;                              // read before the checks
  std::optional<msg::ProjectPermission> permission;  // none: no per-user limits

  platform::db::Db& db() const { return *parts.deps.db; }
  const rpc::Manage* manage() const { return parts.deps.manage; }
  const Settings& settings() const { return parts.settings; }
  const std::string& user_id() const { return ask.user_id; }
};

// The package job of the caller in this direction; 404 when there is none
// or it is disabled.
Outcome<models::PackageJob> livePackageJob(const TransferCtx& c, int operation) {
  // The job is read without regard to its disabled flag, so that a disabled job and an absent one
  // can end in the same 404, while a failed read stays a database error.
  auto job = models::GetPackageJob(c.db(), c.user_id(), c.file.package_id, operation);
  if (!job.ok()) {
    if (models::IsNotExist(job.status())) return ErrResourceNotFound;
    OSVIK_ERRORF("package job (%s %s %d) failed, %s\n", c.user_id(), c.file.package_id, operation, job.status());
    return ErrDBFailed;
  }
  if (job->is_disable) return ErrResourceNotFound;
  return std::move(job).value();
}

// The caller's file job, created when missing; `created` tells which.
Outcome<FileJob> fileJobOrCreate(const TransferCtx& c, int operation, bool* created) {
  *created = false;
  // A job that is absent is the one read failure that leads to a create; other failures end here,
  // so a database error never causes an insert.
  FileJobManage& jobs = *c.parts.file_jobs;
  auto job = jobs.GetFileJob(c.user_id(), c.file.id, operation);
  if (job.ok()) return std::move(job).value();
  if (!models::IsNotExist(job.status())) {
    OSVIK_ERRORF("file job (%s %s %d) failed, %s\n", c.user_id(), c.file.id, operation, job.status());
    return ErrDBFailed;
  }
  models::FileJob row;
  row.user_id = c.user_id();
  row.file_id = c.file.id;
  row.package_id = c.file.package_id;
  row.operation = operation;
  if (auto made = jobs.CreateFileJob(row); !made.ok()) {
    OSVIK_ERRORF("create file job (%s %s %d) failed, %s\n", c.user_id(), c.file.id, operation, made);
    return ErrDBFailed;
  }
  *created = true;
  // The new job is read back because callers need the whole FileJob with its segments, while the
  // row built above holds just the ids and the operation.
  auto fresh = jobs.GetFileJob(c.user_id(), c.file.id, operation);
  if (!fresh.ok()) return fresh.status();
  return std::move(fresh).value();
}

// Step 3 of both directions' quota rule: a quota failure as answered.
Outcome<> quota(const TransferCtx& c, int operation, uint64_t size) {
  auto q = CheckQuota(c.manage(), c.settings(), c.file.project_id, operation, size);
  if (q.ok()) return q;
  OSVIK_ERRORF("quota check (%s %d %d) failed, %s\n", c.file.project_id, operation, size, q.fault().ToString());
  // The log line keeps the full fault; the caller gets it reduced to an Error that the route can
  // answer.
  return q.fault().AsError();
}

// The zone id from the file's storage URL; 500/100 with the parser's text.
Outcome<std::string> storageZone(const models::File& f) {
  // An empty id is a valid result here and means that nothing is stored yet. An upload then falls
  // back to the project's zone, while a download is refused by place().
  if (f.storage.empty()) return std::string();
  auto id = ZoneIdOfStorage(f.storage);
  if (!id.ok()) {
    OSVIK_ERRORF("storage url of %s: %s\n", f.id, id.status().message());
    return AdHocError(id.status().message());
  }
  return std::move(id).value();
}

// The project for bit rates and log rows, when the management service is used.
std::optional<msg::Project> projectAgain(const TransferCtx& c) {
  // An empty result is not fatal: bitrate() then uses the server's limit and logOperation() writes
  // an empty company id.
  if (!c.settings().use_manage_rpc) return std::nullopt;
  auto p = c.manage()->GetProject(c.file.project_id);
  if (!p.ok()) {
    OSVIK_ERRORF("project(%s) from manage failed, %s\n", c.file.project_id, p.fault().ToString());
    return std::nullopt;
  }
  return std::move(p).value();
}

// Stops tasks at a zone; failures are logged.
void stopAtZone(const TransferCtx& c, const msg::ZoneA& zone, const std::vector<std::string>& ids, const char* why) {
  // Callers may pass an empty list, for instance when openUploadTasks found nothing or could not
  // read the tasks; the zone is then not called.
  if (ids.empty()) return;
  auto s = rpc::Zone(zone, c.parts.deps.zone_options).StopTasks(ids);
  if (!s.ok()) {
    OSVIK_ERRORF("stop %d task(s) at zone(%s) (%s) failed, %s\n", ids.size(), zone.id, why, s.fault().ToString());
  } else {
    OSVIK_INFOF("stopped %d task(s) at zone(%s): %s\n", ids.size(), zone.id, why);
  }
}

// Deletes what an upload that is void stored at the zone; failures are logged.
void deleteAtZone(const TransferCtx& c, const msg::ZoneA& zone, const std::string& storage_url) {
  if (storage_url.empty()) return;
  // The URL is set on a copy, because the zone may have just answered a storage URL that c.file
  // does not carry, and the file info sent must name the place to delete from.
  models::File stored = c.file;
  stored.storage = storage_url;
  auto s = rpc::Zone(zone, c.parts.deps.zone_options).DeleteFiles({models::FileInfoOf(stored)});
  if (!s.ok()) OSVIK_ERRORF("delete file %s at zone(%s) failed, %s\n", c.file.id, zone.id, s.fault().ToString());
}

// The tasks of the caller's upload of this file that have not ended.
std::vector<std::string> openUploadTasks(const TransferCtx& c) {
  models::TaskFilter f;
  f.user_id = c.user_id();
  f.file_id = c.file.id;
  f.operation = kUpload;
  auto tasks = models::GetTasks(c.db(), f);
  std::vector<std::string> ids;
  if (!tasks.ok()) {
    OSVIK_ERRORF("open upload tasks of %s failed, %s\n", c.file.id, tasks.status());
    // A failed read gives an empty list, so the caller stops nothing and the request goes on.
    return ids;
  }
  for (const auto& t : *tasks) {
    if (t.state == models::kTaskCreated || t.state == models::kTaskRunning) ids.push_back(t.id);
  }
  return ids;
}

// Creates the task row of a task the zone started; on failure the zone's
// task is stopped, since no report of it could ever be applied.
Outcome<> recordTask(const TransferCtx& c, const msg::ZoneA& zone, const std::string& zone_id,
                     const msg::TaskRsp& answer, int operation) {
  models::Task t;
  // The row takes the id from the zone's answer, not the one generated for the request, and that
  // same id is used to stop the task if the insert fails.
  t.id = answer.task_id;
  t.user_id = c.user_id();
  t.file_id = c.file.id;
  t.package_id = c.file.package_id;
  t.project_id = c.file.project_id;
  t.zone_id = zone_id;
  t.operation = operation;
  t.peer_ip = c.ask.client_ip;
  // This is the rate the zone answered with, which need not equal the rate it was asked for.
  t.allocated_bitrate = answer.max_bitrate;
  t.kesto_backend = answer.kesto_backend;
  auto made = c.parts.tasks->CreateTask(t);
  if (made.ok()) return {};
  OSVIK_ERRORF("create task %s failed, %s\n", t.id, made);
  stopAtZone(c, zone, {answer.task_id}, "task not recorded");
  return ErrDBFailed;
}

// The segment list is passed in because the zone's answer does not supply it here: uploads give
// the pending ids, downloads the ids the client asked for.
msg::TransferRsp answerOf(const msg::TaskRsp& a, std::vector<std::string> segs) {
  msg::TransferRsp r;
  r.host = a.host;
  r.port = a.port;
  r.token = a.token;
  r.segs = std::move(segs);
  r.max_bitrate = a.max_bitrate;
  r.kesto_backend = a.kesto_backend;
  return r;
}

// The row is handed to the log_operation callback, which may wait for room in its queue, so this
// call can block the request.
void logOperation(const TransferCtx& c, int action, const char* details, const std::string& data,
                  const std::optional<msg::Project>& project) {
  models::LogOperation row;
  row.operator_id = c.user_id();
  row.action = action;
  row.project_id = c.file.project_id;
  row.operation_at = c.parts.deps.clock.Now();
  row.ip = c.ask.client_ip;
  row.data = data;
  row.details = details;
  row.company_id = project ? project->company_id : std::string();
  c.parts.log_operation(std::move(row));
}

// The bit rate of a task: the project's (or server's) limit, the request's
// wish and the user's limit, smallest non-zero first.
uint64_t bitrate(const TransferCtx& c, const std::optional<msg::Project>& project, const models::ServerConfig& cfg,
                 int operation) {
  const bool up = operation == kUpload;
  std::vector<uint64_t> candidates;
  uint64_t project_bw = project ? (up ? project->max_upload_bandwidth : project->max_download_bandwidth) : 0;
  // A project limit replaces the server's limit instead of competing with it: with project 200 and
  // server 100, the candidate is 200. The server's value counts only when the project is absent or
  // its limit is 0.
  if (project_bw != 0) {
    OSVIK_INFOF(up ? "project max upload bw:%d\n" : "project max download bw:%d\n", project_bw);
    candidates.push_back(project_bw);
  } else {
    uint64_t server_bw = up ? cfg.max_upload_bps : cfg.max_download_bps;
    OSVIK_INFOF(up ? "server configh max upload bw:%d\n" : "server configh max download bw:%d\n", server_bw);
    candidates.push_back(server_bw);
  }
  OSVIK_INFOF(up ? "request upload bw:%d\n" : "request download bw:%d\n", c.body.max_bitrate);
  candidates.push_back(c.body.max_bitrate);
  if (c.permission) {
    uint64_t user_bw = up ? c.permission->upload_max_bps : c.permission->download_max_bps;
    OSVIK_INFOF(up ? "user permssion upload bw:%d\n" : "user permssion download bw:%d\n", user_bw);
    candidates.push_back(user_bw);
  }
  // Zeros mean no limit and are ignored. With server 100, request 50 and user 0 the result is 50;
  // when all candidates are 0, kDefaultBitrate is used.
  uint64_t b = CalcMinBitrates(candidates);
  return b != 0 ? b : kDefaultBitrate;
}

// Without this configuration no task is placed: the failure ends the request, even if the
// project's own limit would have decided the rate.
Outcome<models::ServerConfig> serverConfig(platform::db::Db& db) {
  auto cfg = models::GetServerConfig(db);
  if (!cfg.ok()) {
    OSVIK_ERRORF("get server config failed, %s\n", cfg.status());
    return AdHocError("get server config failed");
  }
  return std::move(cfg).value();
}

// Where and how fast a task runs: the zone and its record, the project for
// bit rates and log rows, and the server's settings.
struct Placement {
  std::string zone_id;
  msg::ZoneA zone;
  std::optional<msg::Project> project;
  models::ServerConfig cfg;
};

// Runs the lookups that can refuse the request before the zone is asked to do anything, so a
// failure here leaves no task to stop.
Outcome<Placement> place(const TransferCtx& c, std::string zone_id) {
  if (zone_id.empty()) {
    OSVIK_ERRORF("zone id is empty (file %s)\n", c.file.id);
    return AdHocError("zone id is empty");
  }
  auto zone = FindZoneForTransfer(c.db(), c.manage(), c.settings().use_manage_rpc, zone_id);
  if (!zone.ok()) return zone.fault();
  // zone_id may be moved only now, after the lookup above has used it. A project that cannot be
  // read stays empty and does not fail the placement.
  Placement p{std::move(zone_id), std::move(*zone), projectAgain(c), {}};
  auto cfg = serverConfig(c.db());
  if (!cfg.ok()) return cfg.fault();
  p.cfg = *cfg;
  return p;
}

// Runs fn under the lock a deletion of the package holds (see
// PackageDeleteManage::WhileLive): the lock's, a read's or ErrNotExist's
// Status, else fn's outcome.
Outcome<> whilePackageLive(const TransferCtx& c, const std::function<Outcome<>()>& fn) {
  // The lambda returns OK whatever fn answers, and fn's outcome is kept in inner. A failed s
  // therefore comes from WhileLive itself, and callers can tell the two apart: a Status from the
  // lock or the package read, an Error from a step that chose its own answer.
  std::optional<Outcome<>> inner;
  auto s = c.parts.package_delete->WhileLive(c.file.package_id, [&]() -> platform::Status {
    inner.emplace(fn());
    return {};
  });
  if (!s.ok()) return s;
  return std::move(*inner);
}

// The order matters: reset comes before the segments are counted, the busy check before the quota
// and the zone call, and the database writes last, under the package lock.
Outcome<std::string> uploadTransfer(TransferCtx& c) {
  FileJobManage& jobs = *c.parts.file_jobs;
  auto pkg_job = livePackageJob(c, kUpload);
  if (!pkg_job.ok()) return pkg_job.fault();
  bool created = false;
  auto job = fileJobOrCreate(c, kUpload, &created);
  if (!job.ok()) {
    OSVIK_ERRORF("no file job found or created (%s %s %d)\n", c.user_id(), c.file.id, kUpload);
    return ErrDBFailed;
  }
  if (c.body.reset > 0) {
    auto r = jobs.FileJobReset(c.user_id(), c.file.id, kUpload);
    if (!r.ok()) {
      OSVIK_ERRORF("reset file job (%s %s) failed, %s\n", c.user_id(), c.file.id, r);
      // A reset that finds no job is logged and the upload continues with the job already in hand;
      // a download answers 404 in the same case.
      if (!models::IsNotExist(r)) return AdHocError(r.message());
    } else if (auto fresh = jobs.GetFileJob(c.user_id(), c.file.id, kUpload); fresh.ok()) {
      job = std::move(fresh).value();  // the segments as the reset left them
    }
  }

  // The result carries two decisions: refuse ends the request here, while stop_running lets it
  // continue and stops the earlier tasks just before the new upload starts.
  auto busy = jobs.CountUploadBusy(c.user_id(), c.file.id);
  if (!busy.ok()) {
    OSVIK_ERRORF("busy count of file job (%s %s) failed, %s\n", c.user_id(), c.file.id, busy.status());
    return AdHocError(busy.status().message());
  }
  if (busy->refuse) {
    OSVIK_ERRORF("%s is uploading, not allow uploading again\n", job->row.id);
    OSVIK_ERRORF("%s\n", ErrUploadBusy.ToString());
    return ErrUploadBusy;
  }

  std::vector<std::string> pending;
  uint64_t pending_size = 0;
  for (size_t j = 0; j < job->segments.size(); ++j) {
    // Segments in state 2 are left out, and the others keep their original index in the id. With
    // states 2, 0, 2, 1 the pending ids are those of indexes 1 and 3, and pending_size is the sum
    // of those two sizes.
    if (job->segments[j].state == 2) continue;
    pending.push_back(models::DefaultUnpacker().GenerateSegmentId(c.file.id, static_cast<int>(j)));
    pending_size += job->segments[j].size;
  }

  // Uploads are checked only while the package job is still new, and for the pending segments'
  // bytes only; downloads are checked on each hosted request that names segments.
  if (c.settings().mode == kModeHosted && pkg_job->state == models::kPackageJobNew) {
    if (auto q = quota(c, kUpload, pending_size); !q.ok()) return q.fault();
  }

  auto zone_id = storageZone(c.file);
  if (!zone_id.ok()) return zone_id.fault();
  if (zone_id->empty()) {
    // A file that has storage stays at the zone its URL names; the project's zone is used only
    // when that id is empty.
    if (c.settings().use_manage_rpc) {
      auto p = c.manage()->GetProject(c.file.project_id);
      if (!p.ok()) {
        OSVIK_ERRORF("project(%s) from manage failed, %s\n", c.file.project_id, p.fault().ToString());
        return ManageFailure(p.fault());
      }
      *zone_id = p->zone_id;
    } else {
      *zone_id = c.project.zone_id;  // the project record read at the start of the request
    }
  }
  auto where = place(c, *zone_id);
  if (!where.ok()) return where.fault();
  const msg::ZoneA* zone = &where->zone;
  const std::optional<msg::Project>& project = where->project;
  const uint64_t rate = bitrate(c, project, where->cfg, kUpload);

  std::string last_storage;
  // The storage URL of a file in the same package is passed on to the zone. When none is found, or
  // the read fails, the field stays empty and the upload still proceeds.
  if (auto other = models::GetFileHasStorage(c.db(), c.file.package_id); other.ok()) last_storage = other->storage;

  msg::UploadReq up;
  up.manage_center_codename = c.settings().manage_center_codename;
  up.task_id = mirel::GetMongoObjectId();
  up.user_id = c.user_id();
  up.file = models::FileInfoOf(c.file);
  up.segments = pending;
  up.max_bitrate = rate;
  up.kesto_backend = c.body.kesto_backend;
  up.last_storage_url = last_storage;
  up.size = pending_size;
  up.client_ip = c.ask.client_ip;

  rpc::Zone client(*zone, c.parts.deps.zone_options);
  // Stopping comes before Upload, when the new task has no row yet, so the list can hold only
  // earlier tasks. A failed stop is logged and does not prevent the upload.
  if (busy->stop_running) stopAtZone(c, *zone, openUploadTasks(c), "upload busy three times");
  auto answer = client.Upload(up);
  if (!answer.ok()) {
    OSVIK_ERRORF("upload at zone(%s) failed, %s\n", zone->id, answer.fault().ToString());
    const Error* e = answer.fault().error();
    // A fault without an Error and a zone that refuses our token get the same answer; other errors
    // of the zone go to the client unchanged.
    if (e == nullptr || e->code == ErrUnauthorized.code) return ErrZoneAccessFailed;
    return *e;
  }
  // The storage URL and the task are written under the lock a deletion of
  // the package holds: a deletion that commits first makes this upload
  // void, one that comes after stops the task and deletes what it stored.
  auto recorded = whilePackageLive(c, [&]() -> Outcome<> {
    // The row is written only when the zone names a new place; an empty or unchanged URL leaves
    // the file's storage as it is.
    if (!answer->storage_url.empty() && answer->storage_url != c.file.storage) {
      if (auto s = c.file.SaveStorage(c.db(), answer->storage_url); !s.ok()) {
        OSVIK_ERRORF("save storage of file %s failed, %s\n", c.file.id, s);
        stopAtZone(c, *zone, {answer->task_id}, "storage not recorded");
        return ErrDBFailed;
      }
    }
    return recordTask(c, *zone, where->zone_id, *answer, kUpload);
  });
  if (!recorded.ok()) {
    const platform::Status* s = recorded.fault().status();
    // No Status means that the locked step itself failed. Both of its failure paths have already
    // stopped the task, so the error is returned without a second stop.
    if (s == nullptr) return recorded.fault();
    if (models::IsNotExist(*s)) {
      OSVIK_ERRORF("package %s of file %s was deleted during the upload request\n", c.file.package_id, c.file.id);
      stopAtZone(c, *zone, {answer->task_id}, "package deleted");
      // If the zone named no URL, the upload went to the file's existing storage, so that is what
      // gets deleted. The task is stopped first, so that it does not go on writing.
      deleteAtZone(c, *zone, answer->storage_url.empty() ? c.file.storage : answer->storage_url);
      return ErrResourceNotFound;
    }
    OSVIK_ERRORF("record upload of file %s failed, %s\n", c.file.id, s->message());
    stopAtZone(c, *zone, {answer->task_id}, "upload not recorded");
    return ErrDBFailed;
  }

  // pending can be moved from here because the request to the zone took its own copy.
  std::string out = msg::Encode(answerOf(*answer, std::move(pending)));
  // The state is the one read at the start of the request, so what happened to the package job
  // since then does not affect whether the row is written. The logged data is the same text the
  // client receives.
  if (pkg_job->state == models::kPackageJobNew) logOperation(c, 5, "upload", out, project);
  return out;
}

Outcome<std::string> downloadTransfer(TransferCtx& c) {
  FileJobManage& jobs = *c.parts.file_jobs;
  auto pkg_job = livePackageJob(c, kDownload);
  if (!pkg_job.ok()) return pkg_job.fault();
  bool is_new = false;
  auto job = fileJobOrCreate(c, kDownload, &is_new);
  if (!job.ok()) {
    OSVIK_ERRORF("get or create filejob failed (%s %s)\n", c.user_id(), c.file.id);
    return ErrDBFailed;
  }
  // A reset makes the job count as new, so that the first requested segment is included in the
  // quota size below.
  if (c.body.reset > 0) {
    auto r = jobs.FileJobReset(c.user_id(), c.file.id, kDownload);
    if (!r.ok()) {
      if (models::IsNotExist(r)) return ErrResourceNotFound;
      return AdHocError(r.message());
    }
    is_new = true;
  }
  // An empty segment list means that the client wants nothing more: no quota check, zone or task
  // is involved, and a failed finish is only logged.
  if (c.body.segs.empty()) {
    if (auto f = jobs.FileJobForceFinish(c.user_id(), c.file.id, kDownload); !f.ok()) {
      OSVIK_ERRORF("force finish (%s %s) failed, %s\n", c.user_id(), c.file.id, f);
    }
    return std::string("null");
  }
  // Finished segments are stored before the quota and zone steps, so progress is kept even when
  // the request is refused later.
  if (auto p = jobs.FileJobUpdateProgress(c.user_id(), c.file.id, kDownload, c.body.done_segs); !p.ok()) {
    return AdHocError(p.message());
  }

  uint64_t quota_size = 0;
  for (size_t i = 0; i < c.body.segs.size(); ++i) {
    auto index = models::DefaultUnpacker().SegmentIndex(c.body.segs[i]);
    if (!index.ok() || *index < 0 || *index >= c.file.num_segs) continue;
    // For a job that already existed, the first entry of the list is not counted, whatever its
    // index. Asking for segments 4 and 5 of 10 bytes each counts 10 bytes, or 20 if the job is new
    // or was just reset. Ids that do not parse or lie outside 0 to num_segs - 1 add nothing.
    if (is_new || i > 0) quota_size += c.file.SegmentSize(*index);
  }
  if (c.settings().mode == kModeHosted) {
    if (auto q = quota(c, kDownload, quota_size); !q.ok()) return q.fault();
  }

  // The zone is told who uploaded the file, so a download needs an upload job to exist.
  auto uploader = models::GetUploadFileJob(c.db(), c.file.id);
  if (!uploader.ok()) {
    OSVIK_ERRORF("no upload file job of %s, %s\n", c.file.id, uploader.status());
    return AdHocError("no upload file job");
  }
  auto zone_id = storageZone(c.file);
  if (!zone_id.ok()) return zone_id.fault();
  // There is no fallback to the project's zone: a file without a storage URL ends here with the
  // empty zone id error.
  auto where = place(c, *zone_id);
  if (!where.ok()) return where.fault();
  const msg::ZoneA* zone = &where->zone;
  const std::optional<msg::Project>& project = where->project;

  msg::DownloadReq down;
  down.manage_center_codename = c.settings().manage_center_codename;
  down.task_id = mirel::GetMongoObjectId();
  down.user_id = c.user_id();
  down.file = models::FileInfoOf(c.file);
  down.segments = c.body.segs;
  down.max_bitrate = bitrate(c, project, where->cfg, kDownload);
  down.kesto_backend = c.body.kesto_backend;
  down.uploader_id = uploader->user_id;
  down.client_ip = c.ask.client_ip;

  auto answer = rpc::Zone(*zone, c.parts.deps.zone_options).Download(down);
  if (!answer.ok()) {
    OSVIK_ERRORF("download at zone(%s) failed, %s\n", zone->id, answer.fault().ToString());
    const Error* e = answer.fault().error();
    if (e == nullptr) return ErrInternalServiceAccessFailed;
    // The zone refused our token: our fault towards the zone, never the client's 401.
    if (e->code == ErrUnauthorized.code) return ErrZoneAccessFailed;
    return *e;
  }
  OSVIK_DEBUGF("zone(%s) download answer: task %s host %s port %d\n", zone->id, answer->task_id, answer->host,
               answer->port);
  if (auto t = recordTask(c, *zone, where->zone_id, *answer, kDownload); !t.ok()) return t.fault();

  std::string out = msg::Encode(answerOf(*answer, c.body.segs));
  if (pkg_job->state == models::kPackageJobNew) logOperation(c, 6, "download", out, project);
  return out;
}

}  // namespace

// Membership and permission are settled before the back end and operation are looked at, so a
// caller who is no member gets that refusal even for a malformed request.
Outcome<std::string> RequestTransfer(const TransferParts& parts, const TransferAsk& ask) {
  TransferCtx c{parts, ask, ask.body, {}, {}, std::nullopt};
  auto file = models::GetFile(c.db(), ask.file_id);
  if (!file.ok()) return ErrResourceNotFound;
  c.file = std::move(*file);

  // The management client must be set for every request, since it is used here without consulting
  // use_manage_rpc.
  const rpc::Manage& manage = *parts.deps.manage;
  auto project = manage.GetProject(c.file.project_id);
  if (!project.ok()) return ManageFailure(project.fault());
  c.project = std::move(*project);
  auto member = manage.CheckUsers(c.file.project_id, {c.user_id()});
  if (!member.ok()) return ManageFailure(member.fault());
  // One user was asked about, so only the first entry counts; an empty list is treated like a
  // non-member.
  if (member->empty() || member->front() != 1) return ErrWorkspaceNotExist;
  auto perm = manage.GetUserPermission(c.file.project_id, c.user_id());
  if (!perm.ok()) {
    OSVIK_ERRORF("permission of %s in %s failed, %s\n", c.user_id(), c.file.project_id, perm.fault().ToString());
    return ManageFailure(perm.fault());
  }
  c.permission = perm->permission;

  if (c.body.kesto_backend != 0 && c.body.kesto_backend != 1) {
    OSVIK_ERRORF("Invalid kesto backend %d\n", c.body.kesto_backend);
    return ErrInvalidParam;
  }
  if (c.body.operation == "upload") {
    // A permission of 0 allows both directions, 1 only uploads and 2 only downloads, matching
    // kUpload and kDownload. An absent permission allows both.
    if (c.permission && c.permission->operation != 0 && c.permission->operation != 1) {
      OSVIK_INFOF("user %s has no permission to upload, permission value:%d\n", c.user_id(), c.permission->operation);
      return ErrNotAllowed;
    }
    return uploadTransfer(c);
  }
  if (c.body.operation == "download") {
    if (c.permission && c.permission->operation != 0 && c.permission->operation != 2) {
      OSVIK_INFOF("user %s has no permission to download\n", c.user_id());
      return ErrNotAllowed;
    }
    return downloadTransfer(c);
  }
  return ErrInvalidParam;
}

}  // namespace transfer::core
