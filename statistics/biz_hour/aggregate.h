// Aggregating log rows per root user and per project and user: the row
// rules of the four phases on a slice worker's own maps, and the pass's
// shared accumulators those maps merge into.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mirel/utils/bee_map.h"
#include "mirel/utils/db/mysql.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "statistics/biz_hour/figures.h"

namespace statistics::biz_hour {

// A project and an acting user.
struct ProjectUserKey {
  std::string project_id;
  std::string user_id;
  bool operator==(const ProjectUserKey&) const = default;
};
struct ProjectUserKeyHash {
  size_t operator()(const ProjectUserKey& k) const {
    return std::hash<std::string>()(k.project_id) * 31 + std::hash<std::string>()(k.user_id);
  }
};

using RootMap = std::unordered_map<std::string, BeanDataByRootUserHour>;
using ProjectMap = std::unordered_map<ProjectUserKey, BeanDataByProjectUserHour, ProjectUserKeyHash>;
using NameMap = std::unordered_map<std::string, std::string>;

// The pass's accumulators and name maps. Thread-safe: each entry merges
// under its map's lock (mtx for root entries, mtx2 for project entries),
// never both at once; the name maps lock themselves.
class HourAccumulator {
 public:
  void MergeRoot(const RootMap& local);
  void MergeProject(const ProjectMap& local);
  void MergeNames(const NameMap& root_users, const NameMap& users, const NameMap& projects);

  // REQUIRES for the readers: no merge running (the pass thread between
  // phases).
  const RootMap& root() const { return hmDataByRootUserHour_; }
  const ProjectMap& project() const { return hmDataByProjectUserHour_; }
  std::optional<std::string> RootUserName(const std::string& id) const { return hmRootUserName_.Get(id); }
  std::optional<std::string> UserName(const std::string& id) const { return hmUserName_.Get(id); }
  std::optional<std::string> ProjectName(const std::string& id) const { return hmProjectName_.Get(id); }

 private:
  platform::Mutex mtx_;
  RootMap hmDataByRootUserHour_ GUARDED_BY(mtx_);
  platform::Mutex mtx2_;
  ProjectMap hmDataByProjectUserHour_ GUARDED_BY(mtx2_);
  mirel::BeeMap<std::string, std::string> hmRootUserName_, hmUserName_, hmProjectName_;
};

// One slice worker's maps. Not thread-safe: one worker owns it.
class SliceAggregate {
 public:
  // `hour_start`: Unix seconds of the hour being read, for the bitmaps.
  explicit SliceAggregate(int64_t hour_start) : hour_start_(hour_start) {}

  // One row of each phase's query, columns in select order (see biz_hour.cc).
  void AddLogTaskHour(const mirel::db::TextRow& row);
  void AddLogFile(const mirel::db::TextRow& row);
  void AddLogPackage(const mirel::db::TextRow& row);
  void AddLogTask(const mirel::db::TextRow& row);

  void MergeInto(HourAccumulator& acc) const;

  const RootMap& root() const { return root_; }
  const ProjectMap& project() const { return project_; }

 private:
  struct Ids {
    const std::string& user_id;
    const std::string& user_name;
    const std::string& project_id;
    const std::string& project_name;
    const std::string& root_user_id;
    const std::string& root_user_name;
  };
  void setNames(const Ids& ids);
  // Applies `f` to the row's root entry and project entry, creating them.
  template <class F>
  void apply(const Ids& ids, F f) {
    f(root_[ids.root_user_id]);
    f(project_[ProjectUserKey{ids.project_id, ids.user_id}]);
  }

  int64_t hour_start_;
  RootMap root_;
  ProjectMap project_;
  NameMap root_names_, user_names_, project_names_;
};

}  // namespace statistics::biz_hour
