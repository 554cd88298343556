// Enrichment of job-report rows.
#include "bll/job_rows.h"

#include <algorithm>

namespace bll {

namespace m = domain::models;
namespace r = domain::repos;

namespace {

// Reads the oldest task first, which fixes the order in which FiguresOf lists the peer addresses.
r::List<m::Task> tasksOf(r::ITaskRepo& tasks, const std::string& user, const std::string& package, int64_t operation,
                         const std::string& file) {
  r::TaskQuery q;
  q.user_id = user;
  q.package_id = package;
  q.operation = operation;
  q.file_id = file;
  q.orders = {"create_at asc"};
  return tasks.Find(&q);
}

// Names of the users of `ids` that exist, in order.
std::vector<std::string> userNames(const std::vector<std::string>& ids, const std::map<std::string, m::User>& users) {
  // Walks ids rather than the map, so the names follow the order of the jobs and not that of the
  // user ids. An id that occurs twice gives its name twice.
  std::vector<std::string> names;
  for (const std::string& id : ids) {
    if (auto it = users.find(id); it != users.end()) names.push_back(it->second.user_name);
  }
  return names;
}

}  // namespace

TaskFigures FiguresOf(const std::vector<m::Task>& tasks) {
  TaskFigures f;
  // Returns before the division below, which would otherwise divide by zero. ip_addrs stays null
  // here, which is distinct from an empty list.
  if (tasks.empty()) return f;
  std::vector<std::string> peers;
  int64_t sum = 0;
  for (const m::Task& t : tasks) {
    // The linear search keeps the addresses in the order first seen, which a set would lose. Tasks
    // with peers A, B, A and rates 10, 20, 25 give the list A, B and the speed 55 / 3 = 18: a
    // repeated peer is listed once, but each of its tasks counts in the mean.
    if (std::find(peers.begin(), peers.end(), t.peer_ip) == peers.end()) peers.push_back(t.peer_ip);
    sum += t.avg_bitrate;
  }
  f.ip_addrs = std::move(peers);
  // Without the cast the signed sum would be converted to the unsigned type of size() before
  // dividing, and a negative sum would turn into a huge number.
  f.average_speed = sum / static_cast<int64_t>(tasks.size());
  return f;
}

// Tests the errors in the order Enrich can meet them. A package or workspace error is not among
// them, so it does not drop the row. The answer refers into the row and must not outlive it.
const std::optional<platform::Status>& PackageJobRow::DropReason() const {
  if (tasks_error) return tasks_error;
  if (jobs_error) return jobs_error;
  return names_error;
}

void PackageJobRows::joinPackage(PackageJobRow& row) {
  const std::string& id = row.job.package_id;
  auto known = packages_.find(id);
  if (known == packages_.end()) {
    auto p = repos_.packages->GetByID(id);
    if (!p.ok()) {
      // Not kept: the package's next row reads it again.
      if (!r::IsNotFound(p.status())) row.package_error = p.status();
      return;
    }
    ++packages_read_;
    Found found{std::move(*p), std::nullopt, std::nullopt};
    auto ws = repos_.workspaces->GetByID(found.package.project_id);
    if (ws.ok()) {
      found.workspace = std::move(*ws);
    } else {
      found.workspace_error = ws.status();
    }
    known = packages_.emplace(id, std::move(found)).first;
  }
  // Copied, not moved, because the kept entry serves the later rows of the same package.
  row.package = known->second.package;
  row.workspace = known->second.workspace;
  row.workspace_error = known->second.workspace_error;
}

// The pointer leads into names_. Later insertions into a std::map leave it valid, but Forget ends
// it, so Enrich copies from it at once.
const PackageNames* PackageJobRows::namesOf(PackageJobRow& row) {
  const std::string& id = row.job.package_id;
  if (auto known = names_.find(id); known != names_.end()) return &known->second;
  auto jobs = repos_.package_jobs->GetByPackage(id, std::nullopt);
  if (!jobs.ok()) {
    row.jobs_error = jobs.status();
    return nullptr;
  }
  // The sender's and the receivers' users in one read.
  const bool has_sender = !jobs->job.id.empty();
  std::vector<std::string> ids;
  if (has_sender) ids.push_back(jobs->job.user_id);
  std::vector<std::string> receivers;
  for (const m::PackageJob& j : jobs->others) receivers.push_back(j.user_id);
  // The receivers are also kept in a list of their own, so that the sender, who stands first in
  // ids, does not appear among the recipients.
  ids.insert(ids.end(), receivers.begin(), receivers.end());
  auto users = repos_.users->FindByIDs(ids);
  if (!users.ok()) {
    row.names_error = users.status();
    return nullptr;
  }
  PackageNames names;
  if (has_sender) {
    if (auto it = users->find(jobs->job.user_id); it != users->end()) names.sender = it->second.user_name;
  }
  names.recipients = userNames(receivers, *users);
  return &names_.emplace(id, std::move(names)).first->second;
}

PackageJobRow PackageJobRows::Enrich(const m::PackageJob& job) {
  PackageJobRow row;
  row.job = job;
  // Done before the tasks are read, so a row whose tasks fail still carries its package and
  // workspace.
  joinPackage(row);

  auto tasks = tasksOf(*repos_.tasks, job.user_id, job.package_id, job.operation, "");
  if (!tasks.ok()) {
    row.tasks_error = tasks.status();
    return row;
  }
  row.figures = FiguresOf(tasks->rows);

  // Set whatever the lookup gives: a null user with this flag means the lookup found none or
  // failed, while without it the row stopped at its tasks.
  row.user_read = true;
  if (auto u = repos_.users->GetByID(job.user_id); u.ok()) row.user = std::move(*u);

  if (const PackageNames* names = namesOf(row)) {
    row.sender = names->sender;
    row.recipients = names->recipients;
  }
  return row;
}

void FileJobRows::ReadTasks(FileJobRow& row) {
  const m::FileJob& job = row.job;
  auto tasks = tasksOf(*repos_.tasks, job.user_id, job.package_id, job.operation, job.file_id);
  if (!tasks.ok()) {
    row.tasks_error = tasks.status();
    return;
  }
  row.figures = FiguresOf(tasks->rows);
}

// Goes from package to names, user, file and workspace, and returns at the first of package, jobs
// or file that fails. What was joined by then stays in the row. It does not look at tasks_error,
// so Enrich joins a row even when its tasks could not be read.
void FileJobRows::Join(FileJobRow& row) {
  const m::FileJob& job = row.job;
  auto known = packages_.find(job.package_id);
  if (known == packages_.end()) {
    auto p = repos_.packages->GetByID(job.package_id);
    if (!p.ok()) {
      if (!r::IsNotFound(p.status())) row.package_error = p.status();
      return;
    }
    known = packages_.emplace(job.package_id, std::move(*p)).first;
  }
  row.package = known->second;

  // The package's jobs and their users' names are kept only once read:
  // after a failure the next row of the package reads them again rather
  // than showing no sender. The names are read once per package, not per
  // row (a package of n receivers would cost n reads a row).
  auto names = names_.find(job.package_id);
  if (names == names_.end()) {
    auto jobs = repos_.package_jobs->GetByPackage(job.package_id, std::nullopt);
    if (!jobs.ok()) {
      row.jobs_error = jobs.status();
      return;
    }
    PackageNames read;
    if (!jobs->job.id.empty()) {
      if (auto u = repos_.users->GetByID(jobs->job.user_id); u.ok()) read.sender = u->user_name;
    }
    for (const m::PackageJob& j : jobs->others) {
      if (auto u = repos_.users->GetByID(j.user_id); u.ok()) read.recipients.push_back(u->user_name);
    }
    names = names_.emplace(job.package_id, std::move(read)).first;
  }
  row.sender = names->second.sender;
  row.recipients = names->second.recipients;

  // Read ahead of the file, so a row whose file is missing still shows its user.
  if (auto u = repos_.users->GetByID(job.user_id); u.ok()) row.user = std::move(*u);

  auto file = repos_.files->GetByID(job.file_id);
  if (!file.ok()) {
    row.file_error = file.status();
    return;
  }
  row.file = std::move(*file);
  // Looked up by the file's project, whereas package job rows take the project of the package. It
  // therefore needs the file read above.
  auto ws = repos_.workspaces->GetByID(row.file->project_id);
  if (ws.ok()) {
    row.workspace = std::move(*ws);
  } else {
    row.workspace_error = ws.status();
  }
}

}  // namespace bll
