// How the log writers complete a row before its insert: the names of the
// package, file, user, project and the project's creator (the root user),
// from the database and, when the management service is used, from it and
// the project cache. A name that cannot be found stays empty.
#pragma once

#include <optional>
#include <string>

#include "platform/db/db.h"
#include "transfer/msg/manage.h"
#include "transfer/service/misc/project_cache.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::logs {

// What every writer is built over; nothing owned, all outlive the writer.
struct WriterDeps {
  platform::db::Db* db = nullptr;
  const rpc::Manage* manage = nullptr;     // null: no names from it
  misc::ProjectCache* projects = nullptr;  // null: no cached projects
};

// Thread-safe.
class RowNames {
 public:
  RowNames(WriterDeps deps, bool use_manage_rpc) : deps_(deps), use_manage_rpc_(use_manage_rpc) {}

  bool manage_on() const { return use_manage_rpc_ && deps_.manage != nullptr; }
  // The package title, soft-deleted packages included.
  std::string PackageTitle(const std::string& package_id) const;
  std::string FileName(const std::string& file_id) const;
  // From the management service, when it is used; empty for no single user.
  std::optional<msg::UserInfoEx> User(const std::string& user_id) const;
  std::string UserName(const std::string& user_id) const;
  // From the management service, when it is used.
  std::optional<msg::Project> Project(const std::string& project_id) const;
  // From the project cache (its lifetime renewed).
  std::optional<msg::Project> CachedProject(const std::string& project_id) const;

 private:
  WriterDeps deps_;
  bool use_manage_rpc_;
};

// project_name from p; root_user_id and root_user_name from its creator
// when it has one.
void SetProjectNames(const msg::Project& p, std::string* project_name, std::string* root_user_id,
                     std::string* root_user_name);

// text cut to at most n characters (UTF-8 sequences kept whole), so a long
// name fits its column instead of failing the insert.
std::string ClipText(std::string text, size_t n);

// The user, project and root-user names of a row cut to their columns.
template <class R>
void ClipNames(R& row) {
  row.user_name = ClipText(row.user_name, 50);
  row.project_name = ClipText(row.project_name, 255);
  row.root_user_name = ClipText(row.root_user_name, 50);
}

// Completes a row of a task (log_task, log_task_hour): file and package
// names, and with the management service the user's and project's names
// and the root user; then cuts them to their columns.
template <class R>
void NameTaskRow(const RowNames& names, R& row) {
  row.file_name = names.FileName(row.file_id);
  row.package_name = names.PackageTitle(row.package_id);
  if (names.manage_on()) {
    row.user_name = names.UserName(row.user_id);
    if (auto p = names.Project(row.project_id)) {
      SetProjectNames(*p, &row.project_name, &row.root_user_id, &row.root_user_name);
    }
  }
  ClipNames(row);
}

}  // namespace transfer::logs
