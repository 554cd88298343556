// The per-user pass: its phases' queries, its removal and save steps.
#include "statistics/biz_hour/biz_hour.h"

#include "mirel/utils/datetime.h"
#include "mirel/utils/db/mysql.h"
#include "statistics/common/log.h"

namespace statistics::biz_hour {

using platform::Code;
using platform::Status;

namespace {

// The range is half-open on finish_at, so a row finishing exactly at the upper bound is left to
// the next range. The column order is a contract with the indexes in AddLogTaskHour.
constexpr const char* kLogTaskHourSql =
    "select user_id,user_name,project_id,project_name, operation,allocated_bitrate,max_bitrate,min_bitrate,"
    "average_bitrate, peer_ip,traffic,period,size,root_user_id,root_user_name, start_at,finish_at from "
    "log_task_hour where finish_at >= ? and finish_at < ?";
// The number of state placeholders must equal the number of states Phases passes for this query:
// one here, two for log_task.
constexpr const char* kLogFileSql =
    "select user_id,user_name,project_id,project_name,operation, state,size,root_user_id,root_user_name,"
    "finish_size from log_file where operation_at >= ? and operation_at < ? and state in (?)";
constexpr const char* kLogPackageSql =
    "select root_user_id,root_user_name,project_id,project_name,user_id,user_name, operation from log_package "
    "where operation_at >= ? and operation_at < ? and state in (?)";
constexpr const char* kLogTaskSql =
    "select user_id,user_name,project_id,project_name, operation,size, root_user_id,root_user_name from "
    "log_task where finish_at >= ? and finish_at < ? and state in (?,?)";

// These 24 columns must stay in the order in which figures() pushes its values, since the inserts
// bind by position.
constexpr const char* kFigureColumns =
    "traffic_up,traffic_down,period_up,period_down,max_bitrate_up,max_bitrate_down,min_bitrate_up,"
    "min_bitrate_down,file_cnt_up_s1,file_cnt_up_s2,file_cnt_up_s3,file_cnt_up_s4,file_cnt_up_s5,"
    "file_cnt_up_s6,file_cnt_up_s7,file_cnt_up_s8,file_cnt_up_s9,file_cnt_up,file_cnt_down,package_cnt_up,"
    "package_cnt_down,task_cnt_up,task_cnt_down,size";

// placeholders(3) gives "?,?,?"; 0 gives an empty string.
std::string placeholders(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

// Produces 24 values: 8 here, 9 size classes and 7 counters. The activity bitmaps become plain
// second counts only at this point, after all merging, because counts could not be merged without
// counting overlaps twice.
mirel::db::Params figures(const BeanDataByRootUserHour& b) {
  mirel::db::Params p{b.TrafficUp,    b.TrafficDown,    b.PeriodStrUp.Count(), b.PeriodStrDown.Count(),
                      b.MaxBitrateUp, b.MaxBitrateDown, b.MinBitrateUp,        b.MinBitrateDown};
  for (int64_t n : b.FileCntUpS) p.emplace_back(n);
  for (int64_t n : {b.FileCntUp, b.FileCntDown, b.PackageCntUp, b.PackageCntDown, b.TaskCntUp, b.TaskCntDown, b.Size}) {
    p.emplace_back(n);
  }
  return p;
}

// A worker: the slice's rows through `add` into its own aggregate, then
// merged into the pass.
using AddRow = void (SliceAggregate::*)(const mirel::db::TextRow&);

// The returned worker keeps references to `log` and `acc` and the bare `sql` pointer, so all three
// must outlive it.
SliceWorker worker(platform::db::Db& log, HourAccumulator& acc, int64_t hour_start, const char* sql,
                   std::vector<std::string> states, AddRow add) {
  return [&log, &acc, hour_start, sql, states = std::move(states), add](const Slice& slice,
                                                                        platform::redis::Conn&) -> Status {
    // Arguments follow the order of the placeholders: the slice's two bounds, then the states.
    mirel::db::Params args{slice.from(), slice.to()};
    for (const auto& s : states) args.emplace_back(s);
    auto rows = mirel::db::DoQueryV(log, sql, args);
    if (!rows.ok()) return rows.status();
    SliceAggregate local(hour_start);
    for (const auto& row : *rows) {
      // Stopping returns before MergeInto, so a slice cut short adds nothing to the pass.
      if (slice.stopped()) return Status(Code::kInternal, "stopped");
      slice.CountRow();
      (local.*add)(row);
    }
    // Reached only after every row has been added; until then the figures are private to this
    // worker and need no lock.
    local.MergeInto(acc);
    return {};
  };
}

}  // namespace

// The save steps are plain inserts, so rows already stored under this dt have to be gone before
// they run. A failed first delete skips the second.
Status UserHourPass::RemoveOldData(const std::string& hour_start, const std::string&) {
  if (Status s = mirel::db::DoExec(report_, "delete from cr_data_by_root_user_hour where dt = ?", hour_start);
      !s.ok()) {
    return s;
  }
  return mirel::db::DoExec(report_, "delete from cr_data_by_project_user_hour where dt = ?", hour_start);
}

std::vector<Phase> UserHourPass::Phases(const std::string& hour_start, const std::string&) {
  const int64_t start = mirel::ParseDateTime(hour_start).value_or(0);
  // The workers hold the current accumulator by reference, and Clear replaces that object. Workers
  // made here must therefore not run after a later Clear.
  HourAccumulator& acc = *acc_;
  return {
      {"[log_task_hour] ", worker(log_, acc, start, kLogTaskHourSql, {}, &SliceAggregate::AddLogTaskHour)},
      {"[log_file] ", worker(log_, acc, start, kLogFileSql, {"2"}, &SliceAggregate::AddLogFile)},
      {"[log_package] ", worker(log_, acc, start, kLogPackageSql, {"2"}, &SliceAggregate::AddLogPackage)},
      {"[log_task] ", worker(log_, acc, start, kLogTaskSql, {"2", "3"}, &SliceAggregate::AddLogTask)},
  };
}

Status UserHourPass::SaveRoot(const std::string& hour_start) {
  // 24 figure columns plus user_id, user_name and dt make 27 placeholders. Adding a figure means
  // changing kFigureColumns, figures() and both counts.
  const std::string sql = std::string("insert into cr_data_by_root_user_hour(") + kFigureColumns +
                          ",user_id,user_name,dt) values(" + placeholders(27) + ")";
  std::vector<std::string> statements;
  std::vector<mirel::db::Params> args;
  for (const auto& [id, bean] : acc_->root()) {
    auto name = acc_->RootUserName(id);
    // A missing name is logged but does not lose the row, which is saved with an empty name.
    if (!name) LogError("username is null,userId:" + id);
    mirel::db::Params p = figures(bean);
    p.emplace_back(id);
    p.emplace_back(name.value_or(""));
    p.emplace_back(hour_start);
    // `statements` and `args` are parallel: the same text is repeated once per row, paired with
    // that row's values.
    statements.push_back(sql);
    args.push_back(std::move(p));
  }
  return mirel::db::DoExecBatch(report_, statements, args);
}

Status UserHourPass::SaveProject(const std::string& hour_start) {
  // 24 figure columns plus user, project and dt make 29 placeholders. The values below must be
  // appended in the order user_id, user_name, project_id, project_name, dt.
  const std::string sql = std::string("insert into cr_data_by_project_user_hour(") + kFigureColumns +
                          ",user_id,user_name,project_id,project_name,dt) values(" + placeholders(29) + ")";
  std::vector<std::string> statements;
  std::vector<mirel::db::Params> args;
  for (const auto& [key, bean] : acc_->project()) {
    auto user = acc_->UserName(key.user_id);
    if (!user) LogError("username is null,userId:" + key.user_id);
    auto project = acc_->ProjectName(key.project_id);
    if (!project) LogError("projectName is null,projectId:" + key.project_id);
    mirel::db::Params p = figures(bean);
    p.emplace_back(key.user_id);
    p.emplace_back(user.value_or(""));
    p.emplace_back(key.project_id);
    p.emplace_back(project.value_or(""));
    p.emplace_back(hour_start);
    statements.push_back(sql);
    args.push_back(std::move(p));
  }
  return mirel::db::DoExecBatch(report_, statements, args);
}

// The two tables are saved one after the other, so when the second fails the rows of the first
// stay stored until RemoveOldData deletes them. The log lines show the hour's end, while the rows
// carry its start as dt.
bool UserHourPass::Save(const std::string& hour_start, const std::string& hour_end) {
  LogInfo("[cr_data_by_root_user_hour] 保存数据到数据库。dt:" + hour_end);
  if (!SaveRoot(hour_start).ok()) {
    LogError("[cr_data_by_root_user_hour] 保存数据到数据库时发生错误。dt:" + hour_end);
    return false;
  }
  LogInfo("[cr_data_by_project_user_hour] 保存数据到数据库。dt:" + hour_end);
  if (!SaveProject(hour_start).ok()) {
    LogError("[cr_data_by_project_user_hour] 保存数据到数据库时发生错误。dt:" + hour_end);
    return false;
  }
  return true;
}

bool Start(platform::db::Db& log, const LoopEnv& env) {
  UserHourPass pass(log, *env.report);
  return RunHours(pass, env);
}

}  // namespace statistics::biz_hour
