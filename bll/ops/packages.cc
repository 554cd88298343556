// The package list and package deletion.
#include "bll/ops/packages.h"

#include <map>
#include <set>

#include "bll/ops/job_parts.h"
#include "bll/ops/sort_key.h"
#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
using domain::repos::IsNotFound;

namespace {

// The list's warning texts; the two back ends word a few of them apart.
struct ListLogs {
  const char* sender_job;
  const char* sender_user;
  const char* sender_file_job;
  const char* receiver_user;
  const char* receiver_file_job;
  const char* state_user;
};

const ListLogs kPlatformLogs{
    "[GetPackages] get by package error = %s\n",      "[GetPackages] get user error = %s\n",
    "[GetPackages] get fileJob by file error = %s\n", "[GetPackages] get user by id = %s\n",
    "[GetPackages] get fileJob error = %s\n",         "[GetPackages] get user by id error = %s\n",
};
const ListLogs kCompanyLogs{
    "[GetPackages] get sender by package error = %s\n", "[GetPackages] get user error = %s\n",
    "[GetPackages] get sender by file error = %s\n",    "[GetPackages] get user error = %s\n",
    "[GetPackages] get filejob error = %s\n",           "[GetPackages] get user error = %s\n",
};
constexpr const char* kFindFilesLog = "[GetPackages] find files error = %s\n";

// The words deleted_by holds when no user deleted the package.
bool deletedByWord(const std::string& by) {
  return by == "admin" || by == "manager" || by == "expires" || by == "expires_after_download";
}

// The request's workspace views, each workspace (and its company) read once.
class WorkspaceMap {
 public:
  WorkspaceMap(const UseCases& uc, bool with_company) : uc_(uc), with_company_(with_company) {}

  // The workspace of `id`, empty when it is gone; or the error to answer.
  std::optional<bll::Error> Get(const std::string& id, std::optional<PackageWorkspace>* out) {
    auto hit = seen_.find(id);
    if (hit != seen_.end()) {
      *out = hit->second;
      return std::nullopt;
    }
    std::optional<PackageWorkspace> item;
    auto ws = uc_.WorkspaceUC.Repository()->GetByID(id);
    if (!ws.ok() && !IsNotFound(ws.status())) return bll::NewDatabaseError(ws.status().message());
    if (ws.ok()) {
      item.emplace();
      item->workspace = std::move(ws).value();
      if (with_company_) {
        auto c = uc_.CompanyUC.Repository()->GetByID(item->workspace.company_id);
        if (!c.ok() && !IsNotFound(c.status())) return bll::NewInternalServerError(c.status().message());
        if (c.ok()) item->company = std::move(c).value();
      }
    }
    seen_.emplace(id, item);
    *out = std::move(item);
    return std::nullopt;
  }

 private:
  const UseCases& uc_;
  bool with_company_;
  std::map<std::string, std::optional<PackageWorkspace>> seen_;
};

void addSender(const UseCases& uc, const ListLogs& logs, PackageFiles& files, PackageItem& item) {
  auto upload = uc.PackageUC.JobRepository()->GetByPackage(item.package.id, 1);
  if (!upload.ok()) {
    OSVIK_WARNINGF(logs.sender_job, upload.status().message());
    return;
  }
  auto user = uc.UserUC.Repository()->GetByID(upload->job.user_id);
  if (!user.ok()) {
    OSVIK_WARNINGF(logs.sender_user, user.status().message());
    return;
  }
  PackageJobItem sender{std::move(upload->job), std::move(user).value(), 0};
  sender.finished_size = SenderFinishedSize(*uc.FileUC.JobRepository(), files.Get(), logs.sender_file_job);
  item.sender = std::move(sender);
}

void addReceivers(const UseCases& uc, const ListLogs& logs, PackageFiles& files, PackageItem& item) {
  auto downloads = uc.PackageUC.JobRepository()->GetByPackage(item.package.id, 2);
  if (!downloads.ok()) return;
  for (auto& job : downloads->others) {
    auto user = uc.UserUC.Repository()->GetByID(job.user_id);
    if (!user.ok()) {
      OSVIK_WARNINGF(logs.receiver_user, user.status().message());
      continue;
    }
    PackageJobItem receiver{std::move(job), std::move(user).value(), 0};
    receiver.finished_size =
        ReceiverFinishedSize(*uc.FileUC.JobRepository(), files.Get(), receiver.job.user_id, logs.receiver_file_job);
    item.receivers.push_back(std::move(receiver));
  }
}

}  // namespace

Outcome<Page<PackageItem>> ListPackages(const Scope& scope, const UseCases& uc, const PackageListRequest& ask) {
  if (ask.page.error) return *ask.page.error;
  domain::repos::PackageQuery q;
  q.limit = ask.page.limit;
  q.offset = ask.page.offset;
  q.filter = ask.filter;
  q.company_id = scope.company_id;
  if (!ask.ws.empty()) {
    auto ws = uc.WorkspaceUC.Repository()->GetByID(ask.ws);
    if (!ws.ok()) {
      if (IsNotFound(ws.status())) return bll::ErrWorkSpaceNotExist;
      return bll::NewDatabaseError(ws.status().message());
    }
    // Another company's workspace answers as a missing one, so that a
    // company caller cannot tell which ids exist.
    if (!scope.Covers(ws->company_id)) return bll::ErrWorkSpaceNotExist;
    q.workspace_id = ask.ws;
  }
  q.user_id = ask.user;
  std::optional<int64_t> op;
  if (!ask.op.empty()) {
    if (ask.user.empty()) return bll::NewInvalidParamError("op should be with user id");
    if (ask.op == "u") {
      op = 1;
    } else if (ask.op == "d") {
      op = 2;
    } else {
      return bll::NewInvalidParamError("unknown op");
    }
    q.operation = op;
  }
  if (!ask.del.empty()) q.is_deleted = ask.del_flag;
  if (ask.order_error) return *ask.order_error;
  // The platform lists newest first without a key (the empty key says so);
  // a company caller oldest first.
  if (scope.Platform() || !ask.order_by.empty()) q.orders = {ask.order_by};
  if (!ask.order_by.empty()) {
    // The list's own tables: the package, its job when one user's are
    // listed, its workspace and company; "title" keys sort by the title.
    static const ListKeys keys{{&m::PackageTable().schema(), &m::PackageJobTable().schema(),
                                &m::WorkspaceTable().schema(), &m::CompanyTable().schema()},
                               {},
                               "title"};
    static const ListKeys no_jobs{
        {&m::PackageTable().schema(), &m::WorkspaceTable().schema(), &m::CompanyTable().schema()}, {}, "title"};
    if (auto e = CheckSortKeys(&q.orders, ask.user.empty() ? no_jobs : keys)) return *e;
  }

  auto found = uc.PackageUC.Repository()->Find(&q);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());
  Page<PackageItem> page;
  page.total = found->total;
  page.items.reserve(found->rows.size());
  for (auto& row : found->rows) page.items.push_back(PackageItem{std::move(row), {}, {}, {}, {}});

  const ListLogs& logs = scope.Platform() ? kPlatformLogs : kCompanyLogs;
  if (ask.with_ws) {
    WorkspaceMap workspaces(uc, ask.with_company);
    for (auto& item : page.items) {
      if (auto e = workspaces.Get(item.package.project_id, &item.workspace)) return *e;
    }
  }
  for (auto& item : page.items) {
    if (!ask.with_sender && !ask.with_receiver) break;
    PackageFiles files(*uc.FileUC.Repository(), item.package.id, ::osvik::log::kWarning, kFindFilesLog);
    if (ask.with_sender) addSender(uc, logs, files, item);
    if (ask.with_receiver) addReceivers(uc, logs, files, item);
  }
  if (ask.with_state) {
    if (ask.user.empty() || !op) return bll::NewInvalidParamError("state should be with userid and operation");
    for (auto& item : page.items) {
      auto job = uc.PackageUC.JobRepository()->Get(ask.user, item.package.id, *op);
      if (!job.ok()) continue;
      PackageJobItem state{std::move(job).value(), std::nullopt, 0};
      auto user = uc.UserUC.Repository()->GetByID(ask.user);
      if (user.ok()) {
        state.user = std::move(user).value();
      } else {
        OSVIK_WARNINGF(logs.state_user, user.status().message());
      }
      item.job = std::move(state);
    }
  }
  for (auto& item : page.items) {
    m::Package& p = item.package;
    if (!p.is_deleted) continue;
    m::Deletion d;
    d.deleted_at = p.deleted_at;
    d.deleted_by = p.deleted_by;
    d.real_delete_expires = 0;
    d.real_delete_expires_at = p.deleted_at;
    if (!deletedByWord(p.deleted_by)) {
      auto user = uc.UserUC.Repository()->GetByID(p.deleted_by);
      if (user.ok()) {
        d.deleted_by_name = user->user_name;
      } else if (IsNotFound(user.status())) {
        // The user was removed since: the package still lists, nameless.
        OSVIK_WARNINGF("[GetPackages] get deleted_by user error = %s\n", user.status().message());
      } else {
        return bll::NewDatabaseError(user.status().message());
      }
    }
    p.deletion = std::move(d);
  }
  return page;
}

std::optional<bll::Error> DeletePackages(const Scope& scope, const UseCases& uc, const std::vector<std::string>& ids) {
  if (!scope.Platform()) {
    std::set<std::string> workspace_ids;
    for (const auto& id : ids) {
      auto p = uc.PackageUC.Repository()->GetByID(id);
      if (!p.ok()) {
        if (IsNotFound(p.status())) continue;
        return bll::NewInternalServerError(p.status().message());
      }
      workspace_ids.insert(p->project_id);
    }
    if (!workspace_ids.empty()) {
      auto found = uc.WorkspaceUC.Repository()->GetByIDs({workspace_ids.begin(), workspace_ids.end()});
      if (!found.ok()) return bll::NewInternalServerError(found.status().message());
      for (const auto& id : workspace_ids) {
        auto w = found->find(id);
        if (w == found->end() || w->second.company_id != scope.company_id) {
          return bll::NewInvalidParamError("package doesn't belong to the company");
        }
      }
    }
  }
  auto sent = uc.PackageUC.DeletePackages(ids, scope.operator_id, scope.company_id);
  if (!sent.ok()) return bll::FromRpcFailure(sent.failure());
  return std::nullopt;
}

}  // namespace bll::ops
