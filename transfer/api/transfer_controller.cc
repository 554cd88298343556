// POST /files/:id/transfer: checks the caller's membership and permission,
// prepares the file job, counts what is left and the quota, and has the
// file's zone start an upload or download task on one of its nodes.
#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"
#include "transfer/api/controllers.h"
#include "transfer/api/http_io.h"
#include "transfer/api/transfer_rules.h"
#include "transfer/api/zone_lookup.h"
#include "transfer/models/file.h"
#include "transfer/models/package_job.h"
#include "transfer/models/unpack.h"
#include "transfer/models/zone.h"

namespace transfer::api {

namespace {

constexpr int kUpload = 1;
constexpr int kDownload = 2;

// What both directions share.
struct TransferCtx {
  const App& app;
  const Request& req;
  std::string user_id;
  models::File file;
  msg::Project project;                              // from step 3 of Transfer
  std::optional<msg::ProjectPermission> permission;  // none: no per-user limits
  TransferReq body;
};

// The package job of the caller in this direction; 404 when there is none
// or it is disabled.
Outcome<models::PackageJob> livePackageJob(const TransferCtx& c, int operation) {
  auto job = models::GetPackageJob(*c.app.db, c.user_id, c.file.package_id, operation);
  if (!job.ok()) {
    if (models::IsNotExist(job.status())) return ErrResourceNotFound;
    OSVIK_ERRORF("package job (%s %s %d) failed, %s\n", c.user_id, c.file.package_id, operation, job.status());
    return ErrDBFailed;
  }
  if (job->is_disable) return ErrResourceNotFound;
  return std::move(job).value();
}

// The caller's file job, created when missing; `created` tells which.
Outcome<FileJobView> fileJobOrCreate(const TransferCtx& c, int operation, bool* created) {
  *created = false;
  auto job = c.app.core->GetFileJob(c.user_id, c.file.id, operation);
  if (job.ok()) return job;
  const platform::Status* s = job.fault().status();
  if (s == nullptr || !models::IsNotExist(*s)) {
    OSVIK_ERRORF("file job (%s %s %d) failed, %s\n", c.user_id, c.file.id, operation, job.fault().ToString());
    return ErrDBFailed;
  }
  if (auto made = c.app.core->CreateFileJob(c.user_id, c.file.id, c.file.package_id, operation); !made.ok()) {
    OSVIK_ERRORF("create file job (%s %s %d) failed, %s\n", c.user_id, c.file.id, operation, made.fault().ToString());
    return ErrDBFailed;
  }
  *created = true;
  return c.app.core->GetFileJob(c.user_id, c.file.id, operation);
}

// Step 3 of both directions' quota rule: a quota failure as answered.
Outcome<> quota(const TransferCtx& c, int operation, uint64_t size) {
  auto q = CheckQuota(c.app, c.file.project_id, operation, size);
  if (q.ok()) return q;
  OSVIK_ERRORF("quota check (%s %d %d) failed, %s\n", c.file.project_id, operation, size, q.fault().ToString());
  return q.fault().AsError();
}

// The zone id from the file's storage URL; 500/100 with the parser's text.
Outcome<std::string> storageZone(const models::File& f) {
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
  if (!c.app.settings().use_manage_rpc) return std::nullopt;
  auto p = c.app.manage->GetProject(c.file.project_id);
  if (!p.ok()) {
    OSVIK_ERRORF("project(%s) from manage failed, %s\n", c.file.project_id, p.fault().ToString());
    return std::nullopt;
  }
  return std::move(p).value();
}

// Stops tasks at a zone; failures are logged.
void stopAtZone(const TransferCtx& c, const msg::ZoneA& zone, const std::vector<std::string>& ids, const char* why) {
  if (ids.empty()) return;
  auto s = rpc::Zone(zone, c.app.ZoneOptions()).StopTasks(ids);
  if (!s.ok()) {
    OSVIK_ERRORF("stop %d task(s) at zone(%s) (%s) failed, %s\n", ids.size(), zone.id, why, s.fault().ToString());
  } else {
    OSVIK_INFOF("stopped %d task(s) at zone(%s): %s\n", ids.size(), zone.id, why);
  }
}

// Deletes what an upload that is void stored at the zone; failures are logged.
void deleteAtZone(const TransferCtx& c, const msg::ZoneA& zone, const std::string& storage_url) {
  if (storage_url.empty()) return;
  models::File stored = c.file;
  stored.storage = storage_url;
  auto s = rpc::Zone(zone, c.app.ZoneOptions()).DeleteFiles({models::FileInfoOf(stored)});
  if (!s.ok()) OSVIK_ERRORF("delete file %s at zone(%s) failed, %s\n", c.file.id, zone.id, s.fault().ToString());
}

// The tasks of the caller's upload of this file that have not ended.
std::vector<std::string> openUploadTasks(const TransferCtx& c) {
  models::TaskFilter f;
  f.user_id = c.user_id;
  f.file_id = c.file.id;
  f.operation = kUpload;
  auto tasks = models::GetTasks(*c.app.db, f);
  std::vector<std::string> ids;
  if (!tasks.ok()) {
    OSVIK_ERRORF("open upload tasks of %s failed, %s\n", c.file.id, tasks.status());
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
  t.id = answer.task_id;
  t.user_id = c.user_id;
  t.file_id = c.file.id;
  t.package_id = c.file.package_id;
  t.project_id = c.file.project_id;
  t.zone_id = zone_id;
  t.operation = operation;
  t.peer_ip = ClientIp(c.req);
  t.allocated_bitrate = answer.max_bitrate;
  t.kesto_backend = answer.kesto_backend;
  auto made = c.app.core->CreateTask(t);
  if (made.ok()) return made;
  OSVIK_ERRORF("create task %s failed, %s\n", t.id, made.fault().ToString());
  stopAtZone(c, zone, {answer.task_id}, "task not recorded");
  return ErrDBFailed;
}

TransferRsp answerOf(const msg::TaskRsp& a, std::vector<std::string> segs) {
  TransferRsp r;
  r.host = a.host;
  r.port = a.port;
  r.token = a.token;
  r.segs = std::move(segs);
  r.max_bitrate = a.max_bitrate;
  r.kesto_backend = a.kesto_backend;
  return r;
}

void logOperation(const TransferCtx& c, int action, const char* details, const std::string& data,
                  const std::optional<msg::Project>& project) {
  models::LogOperation row;
  row.operator_id = c.user_id;
  row.action = action;
  row.project_id = c.file.project_id;
  row.operation_at = models::NowUnix();
  row.ip = ClientIp(c.req);
  row.data = data;
  row.details = details;
  row.company_id = project ? project->company_id : std::string();
  c.app.core->LogOperation(std::move(row));
}

// The bit rate of a task: the project's (or server's) limit, the request's
// wish and the user's limit, smallest non-zero first.
uint64_t bitrate(const TransferCtx& c, const std::optional<msg::Project>& project, const models::ServerConfig& cfg,
                 int operation) {
  const bool up = operation == kUpload;
  std::vector<uint64_t> candidates;
  uint64_t project_bw = project ? (up ? project->max_upload_bandwidth : project->max_download_bandwidth) : 0;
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
  uint64_t b = CalcMinBitrates(candidates);
  return b != 0 ? b : kDefaultBitrate;
}

Outcome<models::ServerConfig> serverConfig(const App& app) {
  auto cfg = models::GetServerConfig(*app.db);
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

Outcome<Placement> place(const TransferCtx& c, std::string zone_id) {
  if (zone_id.empty()) {
    OSVIK_ERRORF("zone id is empty (file %s)\n", c.file.id);
    return AdHocError("zone id is empty");
  }
  auto zone = FindZoneForTransfer(c.app, zone_id);
  if (!zone.ok()) return zone.fault();
  Placement p{std::move(zone_id), std::move(*zone), projectAgain(c), {}};
  auto cfg = serverConfig(c.app);
  if (!cfg.ok()) return cfg.fault();
  p.cfg = *cfg;
  return p;
}

CommonRsp uploadTransfer(TransferCtx& c) {
  const App& app = c.app;
  auto pkg_job = livePackageJob(c, kUpload);
  if (!pkg_job.ok()) return CommonRsp::Fail(pkg_job.fault());
  bool created = false;
  auto job = fileJobOrCreate(c, kUpload, &created);
  if (!job.ok()) {
    OSVIK_ERRORF("no file job found or created (%s %s %d)\n", c.user_id, c.file.id, kUpload);
    return CommonRsp::Fail(ErrDBFailed);
  }
  if (c.body.reset > 0) {
    auto r = app.core->FileJobReset(c.user_id, c.file.id, kUpload);
    if (!r.ok()) {
      OSVIK_ERRORF("reset file job (%s %s) failed, %s\n", c.user_id, c.file.id, r.fault().ToString());
      const platform::Status* s = r.fault().status();
      if (s == nullptr || !models::IsNotExist(*s)) return CommonRsp::Fail(AdHocError(r.fault().AsError().reason));
    } else if (auto fresh = app.core->GetFileJob(c.user_id, c.file.id, kUpload); fresh.ok()) {
      job = std::move(fresh);  // the segments as the reset left them
    }
  }

  auto busy = app.core->CountUploadBusy(c.user_id, c.file.id);
  if (!busy.ok()) {
    OSVIK_ERRORF("busy count of file job (%s %s) failed, %s\n", c.user_id, c.file.id, busy.fault().ToString());
    return CommonRsp::Fail(AdHocError(busy.fault().AsError().reason));
  }
  if (busy->refuse) {
    OSVIK_ERRORF("%s is uploading, not allow uploading again\n", job->row.id);
    OSVIK_ERRORF("%s\n", ErrUploadBusy.ToString());
    return CommonRsp::Fail(ErrUploadBusy);
  }

  std::vector<std::string> pending;
  uint64_t pending_size = 0;
  for (size_t j = 0; j < job->segments.size(); ++j) {
    if (job->segments[j].state == 2) continue;
    pending.push_back(models::DefaultUnpacker().GenerateSegmentId(c.file.id, static_cast<int>(j)));
    pending_size += job->segments[j].size;
  }

  if (app.settings().mode == kModeHosted && pkg_job->state == models::kPackageJobNew) {
    if (auto q = quota(c, kUpload, pending_size); !q.ok()) return CommonRsp::Fail(q.fault());
  }

  auto zone_id = storageZone(c.file);
  if (!zone_id.ok()) return CommonRsp::Fail(zone_id.fault());
  if (zone_id->empty()) {
    if (app.settings().use_manage_rpc) {
      auto p = app.manage->GetProject(c.file.project_id);
      if (!p.ok()) {
        OSVIK_ERRORF("project(%s) from manage failed, %s\n", c.file.project_id, p.fault().ToString());
        return CommonRsp::Fail(ManageFailure(p.fault()));
      }
      *zone_id = p->zone_id;
    } else {
      *zone_id = c.project.zone_id;  // the project record read at the start of the request
    }
  }
  auto where = place(c, *zone_id);
  if (!where.ok()) return CommonRsp::Fail(where.fault());
  const msg::ZoneA* zone = &where->zone;
  const std::optional<msg::Project>& project = where->project;
  const uint64_t rate = bitrate(c, project, where->cfg, kUpload);

  std::string last_storage;
  if (auto other = models::GetFileHasStorage(*app.db, c.file.package_id); other.ok()) last_storage = other->storage;

  msg::UploadReq up;
  up.manage_center_codename = app.settings().manage_center_codename;
  up.task_id = mirel::GetMongoObjectId();
  up.user_id = c.user_id;
  up.file = models::FileInfoOf(c.file);
  up.segments = pending;
  up.max_bitrate = rate;
  up.kesto_backend = c.body.kesto_backend;
  up.last_storage_url = last_storage;
  up.size = pending_size;
  up.client_ip = ClientIp(c.req);

  rpc::Zone client(*zone, app.ZoneOptions());
  if (busy->stop_running) stopAtZone(c, *zone, openUploadTasks(c), "upload busy three times");
  auto answer = client.Upload(up);
  if (!answer.ok()) {
    OSVIK_ERRORF("upload at zone(%s) failed, %s\n", zone->id, answer.fault().ToString());
    const Error* e = answer.fault().error();
    if (e == nullptr || e->code == ErrUnauthorized.code) return CommonRsp::Fail(ErrZoneAccessFailed);
    return CommonRsp::Fail(*e);
  }
  // The storage URL and the task are written under the lock a deletion of
  // the package holds: a deletion that commits first makes this upload
  // void, one that comes after stops the task and deletes what it stored.
  auto recorded = app.core->WhilePackageLive(c.file.package_id, [&]() -> Outcome<> {
    if (!answer->storage_url.empty() && answer->storage_url != c.file.storage) {
      if (auto s = c.file.SaveStorage(*app.db, answer->storage_url); !s.ok()) {
        OSVIK_ERRORF("save storage of file %s failed, %s\n", c.file.id, s);
        stopAtZone(c, *zone, {answer->task_id}, "storage not recorded");
        return ErrDBFailed;
      }
    }
    return recordTask(c, *zone, where->zone_id, *answer, kUpload);
  });
  if (!recorded.ok()) {
    const platform::Status* s = recorded.fault().status();
    if (s == nullptr) return CommonRsp::Fail(recorded.fault());
    if (models::IsNotExist(*s)) {
      OSVIK_ERRORF("package %s of file %s was deleted during the upload request\n", c.file.package_id, c.file.id);
      stopAtZone(c, *zone, {answer->task_id}, "package deleted");
      deleteAtZone(c, *zone, answer->storage_url.empty() ? c.file.storage : answer->storage_url);
      return CommonRsp::Fail(ErrResourceNotFound);
    }
    OSVIK_ERRORF("record upload of file %s failed, %s\n", c.file.id, s->message());
    stopAtZone(c, *zone, {answer->task_id}, "upload not recorded");
    return CommonRsp::Fail(ErrDBFailed);
  }

  std::string out = Encode(answerOf(*answer, std::move(pending)));
  if (pkg_job->state == models::kPackageJobNew) logOperation(c, 5, "upload", out, project);
  return CommonRsp::Json(std::move(out));
}

CommonRsp downloadTransfer(TransferCtx& c) {
  const App& app = c.app;
  auto pkg_job = livePackageJob(c, kDownload);
  if (!pkg_job.ok()) return CommonRsp::Fail(pkg_job.fault());
  bool is_new = false;
  auto job = fileJobOrCreate(c, kDownload, &is_new);
  if (!job.ok()) {
    OSVIK_ERRORF("get or create filejob failed (%s %s)\n", c.user_id, c.file.id);
    return CommonRsp::Fail(ErrDBFailed);
  }
  if (c.body.reset > 0) {
    auto r = app.core->FileJobReset(c.user_id, c.file.id, kDownload);
    if (!r.ok()) {
      const platform::Status* s = r.fault().status();
      if (s != nullptr && models::IsNotExist(*s)) return CommonRsp::Fail(ErrResourceNotFound);
      return CommonRsp::Fail(AdHocError(r.fault().AsError().reason));
    }
    is_new = true;
  }
  if (c.body.segs.empty()) {
    if (auto f = app.core->FileJobForceFinish(c.user_id, c.file.id, kDownload); !f.ok()) {
      OSVIK_ERRORF("force finish (%s %s) failed, %s\n", c.user_id, c.file.id, f.fault().ToString());
    }
    return CommonRsp::Json("null");
  }
  if (auto p = app.core->FileJobUpdateProgress(c.user_id, c.file.id, kDownload, c.body.done_segs); !p.ok()) {
    return CommonRsp::Fail(AdHocError(p.fault().AsError().reason));
  }

  uint64_t quota_size = 0;
  for (size_t i = 0; i < c.body.segs.size(); ++i) {
    auto index = models::DefaultUnpacker().SegmentIndex(c.body.segs[i]);
    if (!index.ok() || *index < 0 || *index >= c.file.num_segs) continue;
    if (is_new || i > 0) quota_size += c.file.SegmentSize(*index);
  }
  if (app.settings().mode == kModeHosted) {
    if (auto q = quota(c, kDownload, quota_size); !q.ok()) return CommonRsp::Fail(q.fault());
  }

  auto uploader = models::GetUploadFileJob(*app.db, c.file.id);
  if (!uploader.ok()) {
    OSVIK_ERRORF("no upload file job of %s, %s\n", c.file.id, uploader.status());
    return CommonRsp::Fail(AdHocError("no upload file job"));
  }
  auto zone_id = storageZone(c.file);
  if (!zone_id.ok()) return CommonRsp::Fail(zone_id.fault());
  auto where = place(c, *zone_id);
  if (!where.ok()) return CommonRsp::Fail(where.fault());
  const msg::ZoneA* zone = &where->zone;
  const std::optional<msg::Project>& project = where->project;

  msg::DownloadReq down;
  down.manage_center_codename = app.settings().manage_center_codename;
  down.task_id = mirel::GetMongoObjectId();
  down.user_id = c.user_id;
  down.file = models::FileInfoOf(c.file);
  down.segments = c.body.segs;
  down.max_bitrate = bitrate(c, project, where->cfg, kDownload);
  down.kesto_backend = c.body.kesto_backend;
  down.uploader_id = uploader->user_id;
  down.client_ip = ClientIp(c.req);

  auto answer = rpc::Zone(*zone, app.ZoneOptions()).Download(down);
  if (!answer.ok()) {
    OSVIK_ERRORF("download at zone(%s) failed, %s\n", zone->id, answer.fault().ToString());
    const Error* e = answer.fault().error();
    if (e == nullptr) return CommonRsp::Fail(ErrInternalServiceAccessFailed);
    // The zone refused our token: our fault towards the zone, never the client's 401.
    if (e->code == ErrUnauthorized.code) return CommonRsp::Fail(ErrZoneAccessFailed);
    return CommonRsp::Fail(*e);
  }
  OSVIK_DEBUGF("zone(%s) download answer: task %s host %s port %d\n", zone->id, answer->task_id, answer->host,
               answer->port);
  if (auto t = recordTask(c, *zone, where->zone_id, *answer, kDownload); !t.ok()) return CommonRsp::Fail(t.fault());

  std::string out = Encode(answerOf(*answer, c.body.segs));
  if (pkg_job->state == models::kPackageJobNew) logOperation(c, 6, "download", out, project);
  return CommonRsp::Json(std::move(out));
}

}  // namespace

CommonRsp Transfer(const App& app, const Request& req) {
  TransferCtx c{app, req, CtxUserId(req), {}, {}, std::nullopt, {}};
  if (!BindJson(app, req, &c.body, BindMode::kAlways).ok()) return CommonRsp::Fail(ErrInvalidParam);
  auto file = models::GetFile(*app.db, req.Param("id"));
  if (!file.ok()) return CommonRsp::Fail(ErrResourceNotFound);
  c.file = std::move(*file);

  auto project = app.manage->GetProject(c.file.project_id);
  if (!project.ok()) return CommonRsp::Fail(ManageFailure(project.fault()));
  c.project = std::move(*project);
  auto member = app.manage->CheckUsers(c.file.project_id, {c.user_id});
  if (!member.ok()) return CommonRsp::Fail(ManageFailure(member.fault()));
  if (member->empty() || member->front() != 1) return CommonRsp::Fail(ErrWorkspaceNotExist);
  auto perm = app.manage->GetUserPermission(c.file.project_id, c.user_id);
  if (!perm.ok()) {
    OSVIK_ERRORF("permission of %s in %s failed, %s\n", c.user_id, c.file.project_id, perm.fault().ToString());
    return CommonRsp::Fail(ManageFailure(perm.fault()));
  }
  c.permission = perm->permission;

  if (c.body.kesto_backend != 0 && c.body.kesto_backend != 1) {
    OSVIK_ERRORF("Invalid kesto backend %d\n", c.body.kesto_backend);
    return CommonRsp::Fail(ErrInvalidParam);
  }
  if (c.body.operation == "upload") {
    if (c.permission && c.permission->operation != 0 && c.permission->operation != 1) {
      OSVIK_INFOF("user %s has no permission to upload, permission value:%d\n", c.user_id, c.permission->operation);
      return CommonRsp::Fail(ErrNotAllowed);
    }
    return uploadTransfer(c);
  }
  if (c.body.operation == "download") {
    if (c.permission && c.permission->operation != 0 && c.permission->operation != 2) {
      OSVIK_INFOF("user %s has no permission to download\n", c.user_id);
      return CommonRsp::Fail(ErrNotAllowed);
    }
    return downloadTransfer(c);
  }
  return CommonRsp::Fail(ErrInvalidParam);
}

}  // namespace transfer::api
