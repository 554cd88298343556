// The rows of the job reports and of their spreadsheet exports: a package
// job or a file job joined with its package, workspace, user, the sender
// and recipients of its package and the peer addresses and mean bit rate
// of its transfer tasks. Each failed lookup is kept in the row, so that a
// list can show what was found and log the rest while an export leaves
// the row out. One enricher serves one request or one batch of an export:
// it reads each package, its workspace, its jobs and their users' names
// once, however many rows share the package, and keeps only what was read
// successfully, so a failed read is tried again for the package's next
// row. The rows' own tasks, user and file are read per row. Not
// thread-safe; the repositories must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/repos/repositories.h"

namespace bll {

struct JobRepos {
  domain::repos::IPackageRepo* packages = nullptr;
  domain::repos::IPackageJobRepo* package_jobs = nullptr;
  domain::repos::IFileRepo* files = nullptr;
  domain::repos::IFileJobRepo* file_jobs = nullptr;
  domain::repos::ITaskRepo* tasks = nullptr;
  domain::repos::IUserRepo* users = nullptr;
  domain::repos::IWorkspaceRepo* workspaces = nullptr;
};

// The peers and mean bit rate of a job's tasks: each distinct peer_ip in
// task order, and the sum of avg_bitrate divided by the number of tasks
// (toward zero). No tasks: no addresses and 0.
struct TaskFigures {
  std::optional<std::vector<std::string>> ip_addrs;
  int64_t average_speed = 0;
};
TaskFigures FiguresOf(const std::vector<domain::models::Task>& tasks);

// A package's sender and recipients by user name: the user of its upload
// job (empty without one or when the user is gone) and the users of its
// other jobs in job order, gone users left out.
struct PackageNames {
  std::string sender;
  std::vector<std::string> recipients;
};

struct PackageJobRow {
  domain::models::PackageJob job;
  std::optional<domain::models::Package> package;      // null: not found or unreadable
  std::optional<platform::Status> package_error;       // unreadable (not found is no error)
  std::optional<domain::models::Workspace> workspace;  // the package's
  std::optional<platform::Status> workspace_error;
  // A failure here stops the row's joins: no user, sender or recipients.
  std::optional<platform::Status> tasks_error;
  TaskFigures figures;
  bool user_read = false;                       // the user lookup was made
  std::optional<domain::models::User> user;     // found
  std::optional<platform::Status> jobs_error;   // sender and receivers
  std::optional<platform::Status> names_error;  // their user names
  std::string sender;
  std::optional<std::vector<std::string>> recipients;

  // The first failure that keeps the row out of an export.
  const std::optional<platform::Status>& DropReason() const;
};

class PackageJobRows {
 public:
  explicit PackageJobRows(const JobRepos& repos) : repos_(repos) {}
  PackageJobRow Enrich(const domain::models::PackageJob& job);
  // Packages found since construction: one read per distinct package and
  // batch. A row that raised it was the one that read its package (and
  // its workspace).
  size_t PackagesRead() const { return packages_read_; }
  // Forgets what was read: the next batch reads its packages again, and
  // the memory held is one batch's packages.
  void Forget() {
    packages_.clear();
    names_.clear();
  }

 private:
  struct Found {
    domain::models::Package package;
    std::optional<domain::models::Workspace> workspace;
    std::optional<platform::Status> workspace_error;
  };
  void joinPackage(PackageJobRow& row);
  // The package's names, read and kept on success; on a failure the row
  // holds its error and nothing is kept.
  const PackageNames* namesOf(PackageJobRow& row);

  JobRepos repos_;
  std::map<std::string, Found> packages_;
  std::map<std::string, PackageNames> names_;  // by package id
  size_t packages_read_ = 0;
};

struct FileJobRow {
  domain::models::FileJob job;
  std::optional<platform::Status> tasks_error;  // the row keeps no figures
  TaskFigures figures;
  // No package (missing or unreadable): none of the joins below.
  std::optional<domain::models::Package> package;
  std::optional<platform::Status> package_error;  // unreadable (not found is no error)
  std::optional<platform::Status> jobs_error;     // none of the joins below
  std::string sender;
  std::optional<std::vector<std::string>> recipients;
  std::optional<domain::models::User> user;  // null: missing or unreadable
  std::optional<domain::models::File> file;
  std::optional<platform::Status> file_error;          // no file and no workspace
  std::optional<domain::models::Workspace> workspace;  // the file's
  std::optional<platform::Status> workspace_error;

  // Whether the joins past the package were made.
  bool Joined() const { return package.has_value() && !jobs_error; }
};

class FileJobRows {
 public:
  explicit FileJobRows(const JobRepos& repos) : repos_(repos) {}
  // The tasks' figures only.
  void ReadTasks(FileJobRow& row);
  // Every join but the tasks.
  void Join(FileJobRow& row);
  FileJobRow Enrich(const domain::models::FileJob& job) {
    FileJobRow row;
    row.job = job;
    ReadTasks(row);
    Join(row);
    return row;
  }
  // As PackageJobRows::Forget.
  void Forget() {
    packages_.clear();
    names_.clear();
  }

 private:
  JobRepos repos_;
  std::map<std::string, domain::models::Package> packages_;
  std::map<std::string, PackageNames> names_;  // by package id, once its jobs were read
};

}  // namespace bll
