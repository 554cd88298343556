// One package, a package's files and one file.
#include "bll/ops/package_details.h"

#include "bll/ops/job_parts.h"
#include "bll/ops/sort_key.h"
#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
using domain::repos::IsNotFound;

namespace {

// "u" 1, "d" 2, else nothing.
std::optional<int64_t> operationOf(const std::string& op) {
  if (op == "u") return 1;
  if (op == "d") return 2;
  return std::nullopt;
}

// A company caller's workspace of a record: missing or of another company
// reads as a missing record.
Outcome<m::Workspace> ownWorkspace(const Scope& scope, const UseCases& uc, const std::string& workspace_id,
                                   const char* handler) {
  auto ws = uc.WorkspaceUC.Repository()->GetByID(workspace_id);
  if (!ws.ok()) {
    if (IsNotFound(ws.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(ws.status().message());
  }
  if (!scope.Covers(ws->company_id)) {
    OSVIK_ERRORF("[%s] package 不属于当前company\n", handler);
    return bll::ErrNotFound;
  }
  return std::move(ws).value();
}

// The workspace of a record on the platform: gone reads as none.
Outcome<std::optional<m::Workspace>> workspaceOrNone(const UseCases& uc, const std::string& workspace_id) {
  auto ws = uc.WorkspaceUC.Repository()->GetByID(workspace_id);
  if (!ws.ok()) {
    if (IsNotFound(ws.status())) return std::optional<m::Workspace>();
    return bll::NewInternalServerError(ws.status().message());
  }
  return std::optional<m::Workspace>(std::move(ws).value());
}

// The package (404/108 when there is none).
Outcome<m::Package> packageOf(const UseCases& uc, const std::string& id) {
  auto p = uc.PackageUC.Repository()->GetByID(id);
  if (!p.ok()) {
    if (IsNotFound(p.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(p.status().message());
  }
  return std::move(p).value();
}

// The package's upload job (500/100 with the failure's text, "not found"
// when there is none) or its download jobs (500/100).
Outcome<m::PackageJob> uploadJob(const UseCases& uc, const std::string& package_id) {
  auto upload = uc.PackageUC.JobRepository()->GetByPackage(package_id, 1);
  if (!upload.ok()) return bll::NewInternalServerError(upload.status().message());
  return std::move(upload->job);
}
Outcome<std::vector<m::PackageJob>> downloadJobs(const UseCases& uc, const std::string& package_id) {
  auto downloads = uc.PackageUC.JobRepository()->GetByPackage(package_id, 2);
  if (!downloads.ok()) return bll::NewInternalServerError(downloads.status().message());
  return std::move(downloads->others);
}

}  // namespace

Outcome<PackageItem> GetPackage(const Scope& scope, const UseCases& uc, const PackageRequest& ask) {
  auto pkg = packageOf(uc, ask.id);
  if (!pkg.ok()) return pkg.error();
  PackageItem item;
  item.package = std::move(pkg.value());
  const bool platform = scope.Platform();
  if (!platform) {
    auto ws = ownWorkspace(scope, uc, item.package.project_id, "GetPackage");
    if (!ws.ok()) return ws.error();
    if (ask.with_ws) item.workspace = PackageWorkspace{std::move(ws.value()), std::nullopt};
  } else if (ask.with_ws) {
    auto ws = workspaceOrNone(uc, item.package.project_id);
    if (!ws.ok()) return ws.error();
    if (auto& found = ws.value()) {
      item.workspace = PackageWorkspace{std::move(*found), std::nullopt};
      auto c = uc.CompanyUC.Repository()->GetByID(item.workspace->workspace.company_id);
      if (!c.ok() && !IsNotFound(c.status())) return bll::NewInternalServerError(c.status().message());
      if (c.ok()) item.workspace->company = std::move(c).value();
    }
  }

  const char* user_log = platform ? "[GetPackage] get user by id error = %s\n" : "[GetPackage] get user error = %s\n";
  const int files_level = platform ? ::osvik::log::kWarning : ::osvik::log::kError;
  PackageFiles files(*uc.FileUC.Repository(), item.package.id, files_level, "[GetPackage] find files error = %s\n");
  if (ask.with_sender) {
    auto upload = uc.PackageUC.JobRepository()->GetByPackage(item.package.id, 1);
    if (!upload.ok() && !IsNotFound(upload.status())) return bll::NewInternalServerError(upload.status().message());
    if (upload.ok()) {
      auto user = uc.UserUC.Repository()->GetByID(upload->job.user_id);
      if (!user.ok()) {
        OSVIK_ERRORF(user_log, user.status().message());
        return bll::NewDatabaseError(user.status().message());
      }
      PackageJobItem sender{std::move(upload->job), std::move(user).value(), 0};
      sender.finished_size =
          SenderFinishedSize(*uc.FileUC.JobRepository(), files.Get(), "[GetPackage] get fileJob by file error = %s\n");
      item.sender = std::move(sender);
    }
  }
  if (ask.with_receivers) {
    auto downloads = downloadJobs(uc, item.package.id);
    if (!downloads.ok()) return downloads.error();
    const char* job_log = platform ? "[GetPackage] get fileJob error = %s\n" : "[GetPackage] get filejob error = %s\n";
    for (auto& job : downloads.value()) {
      auto user = uc.UserUC.Repository()->GetByID(job.user_id);
      if (!user.ok()) {
        OSVIK_LOGF(::osvik::log::Std(), files_level, user_log, user.status().message());
        continue;
      }
      PackageJobItem receiver{std::move(job), std::move(user).value(), 0};
      receiver.finished_size =
          ReceiverFinishedSize(*uc.FileUC.JobRepository(), files.Get(), receiver.job.user_id, job_log);
      item.receivers.push_back(std::move(receiver));
    }
  }
  if (!ask.with_state) return item;
  if (ask.user.empty() || ask.op.empty()) return bll::NewInvalidParamError("state should be with userid and operation");
  std::optional<int64_t> op = operationOf(ask.op);
  if (!op) return bll::NewInvalidParamError("invalid op");
  auto job = uc.PackageUC.JobRepository()->Get(ask.user, ask.id, *op);
  if (!job.ok()) {
    if (IsNotFound(job.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(job.status().message());
  }
  PackageJobItem state{std::move(job).value(), std::nullopt, 0};
  auto user = uc.UserUC.Repository()->GetByID(state.job.user_id);
  if (user.ok()) {
    state.user = std::move(user).value();
  } else {
    OSVIK_WARNINGF(user_log, user.status().message());
  }
  item.job = std::move(state);
  return item;
}

Outcome<Page<FileItem>> GetPackageFiles(const Scope& scope, const UseCases& uc, const PackageFilesRequest& ask) {
  auto pkg = packageOf(uc, ask.id);
  if (!pkg.ok()) return pkg.error();
  const m::Package& package = pkg.value();
  std::optional<m::Workspace> workspace;
  if (scope.Platform()) {
    auto ws = workspaceOrNone(uc, package.project_id);
    if (!ws.ok()) return ws.error();
    workspace = std::move(ws.value());
  } else {
    auto ws = ownWorkspace(scope, uc, package.project_id, "GetPackageFiles");
    if (!ws.ok()) return ws.error();
    workspace = std::move(ws.value());
  }
  if (ask.page.error) return *ask.page.error;
  if (ask.order_error) return *ask.order_error;

  domain::repos::FileQuery q;
  q.limit = ask.page.limit;
  q.offset = ask.page.offset;
  q.orders = {scope.Platform() || !ask.order_by.empty() ? ask.order_by : std::string("id asc")};
  if (!ask.order_by.empty()) {
    // The file, and its job when one user's are listed.
    static const ListKeys keys{{&m::FileTable().schema(), &m::FileJobTable().schema()}, {}, "name"};
    static const ListKeys no_jobs{{&m::FileTable().schema()}, {}, "name"};
    if (auto e = CheckSortKeys(&q.orders, ask.user.empty() ? no_jobs : keys)) return *e;
  }
  q.package_id = ask.id;
  q.filter = ask.filter;
  q.user_id = ask.user;
  std::optional<int64_t> op;
  if (!ask.op.empty()) {
    if (ask.user.empty()) return bll::NewInvalidParamError("op should be with user id");
    op = operationOf(ask.op);
    if (!op) return bll::NewInvalidParamError("unknown op");
    q.operation = op;
  }
  auto found = uc.FileUC.Repository()->Find(&q);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());
  Page<FileItem> page;
  page.total = found->total;
  for (auto& row : found->rows) {
    FileItem item;
    item.file = std::move(row);
    page.items.push_back(std::move(item));
  }

  auto& file_jobs = *uc.FileUC.JobRepository();
  auto& users = *uc.UserUC.Repository();
  if (ask.with_sender) {
    auto upload = uploadJob(uc, ask.id);
    if (!upload.ok()) return upload.error();
    for (auto& item : page.items) {
      item.sender = SenderFileJob(file_jobs, users, item.file, upload.value());
    }
  }
  if (ask.with_receivers) {
    auto downloads = downloadJobs(uc, ask.id);
    if (!downloads.ok()) return downloads.error();
    for (auto& item : page.items) {
      for (const auto& job : downloads.value()) {
        item.receivers.push_back(ReceiverFileJob(file_jobs, users, item.file, job));
      }
    }
  }
  if (ask.with_state) {
    if (ask.user.empty() || !op) return bll::NewInvalidParamError("state should be with userid and operation");
    const char* user_log =
        scope.Platform() ? "[GetPackageFiles] get user by id error = %s\n" : "[GetPackageFiles] get userr error = %s\n";
    for (auto& item : page.items) {
      auto job = file_jobs.Get(ask.user, item.file.id, *op);
      if (!job.ok()) continue;
      FileJobItem state{std::move(job).value(), std::nullopt};
      auto user = users.GetByID(state.job.user_id);
      if (user.ok()) {
        state.user = std::move(user).value();
      } else {
        OSVIK_WARNINGF(user_log, user.status().message());
      }
      item.job = std::move(state);
    }
  }
  for (auto& item : page.items) {
    if (ask.with_pkg) item.package = package;
    if (ask.with_ws) item.workspace = workspace;
  }
  return page;
}

Outcome<FileItem> GetFile(const Scope& scope, const UseCases& uc, const FileRequest& ask) {
  auto file = uc.FileUC.Repository()->GetByID(ask.id);
  if (!file.ok()) {
    if (IsNotFound(file.status())) return bll::ErrNotFound;
    return bll::NewInternalServerError(file.status().message());
  }
  FileItem item;
  item.file = std::move(file).value();
  std::optional<m::Workspace> own_workspace;
  if (!scope.Platform()) {
    auto ws = ownWorkspace(scope, uc, item.file.project_id, "GetFile");
    if (!ws.ok()) return ws.error();
    own_workspace = std::move(ws.value());
  }
  auto& file_jobs = *uc.FileUC.JobRepository();
  auto& users = *uc.UserUC.Repository();
  if (ask.with_state) {
    if (ask.user.empty()) return bll::NewInvalidParamError("state should be with user");
    if (ask.op.empty()) return bll::NewInvalidParamError("state should be with op");
    std::optional<int64_t> op = operationOf(ask.op);
    if (!op) return bll::NewInvalidParamError(bll::NewInvalidParamError("unknown op").Text());
    auto package_job = uc.PackageUC.JobRepository()->Get(ask.user, item.file.package_id, *op);
    if (!package_job.ok()) {
      if (IsNotFound(package_job.status())) return bll::ErrNotFound;
      return bll::NewInternalServerError(package_job.status().message());
    }
    auto job = file_jobs.Get(ask.user, ask.id, *op);
    if (!job.ok() && !IsNotFound(job.status())) return bll::NewInternalServerError(job.status().message());
    FileJobItem state{job.ok() ? *job : ImpliedFileJob(*package_job, ask.id), std::nullopt};
    auto user = users.GetByID(state.job.user_id);
    if (user.ok()) {
      state.user = std::move(user).value();
    } else {
      OSVIK_WARNINGF(scope.Platform() ? "[GetFile] get user by id error = %s\n" : "[GetFile] get user error = %s\n",
                     user.status().message());
    }
    item.job = std::move(state);
  }
  if (ask.with_sender) {
    auto upload = uploadJob(uc, item.file.package_id);
    if (!upload.ok()) return upload.error();
    item.sender = SenderFileJob(file_jobs, users, item.file, upload.value());
  }
  if (ask.with_receivers) {
    auto downloads = downloadJobs(uc, item.file.package_id);
    if (!downloads.ok()) return downloads.error();
    for (const auto& job : downloads.value()) {
      item.receivers.push_back(ReceiverFileJob(file_jobs, users, item.file, job));
    }
  }
  if (ask.with_pkg) {
    auto pkg = packageOf(uc, item.file.package_id);
    if (!pkg.ok()) return pkg.error();
    item.package = std::move(pkg.value());
  }
  if (ask.with_ws) {
    if (!scope.Platform()) {
      item.workspace = own_workspace;
    } else {
      auto ws = workspaceOrNone(uc, item.file.project_id);
      if (!ws.ok()) return ws.error();
      item.workspace = std::move(ws.value());
    }
  }
  return item;
}

}  // namespace bll::ops
