// The per-company pass: its phases' queries, removal, save and re-seeding.
#include "statistics/biz_hour_root/biz_hour_root.h"

#include "mirel/utils/check_err.h"
#include "mirel/utils/db/mysql.h"
#include "statistics/common/log.h"

namespace statistics::biz_hour_root {

using platform::Code;
using platform::Status;

namespace {

constexpr const char* kUserSql =
    "select user_id,user_name,product_code,company_id from user where create_at >= ? and create_at < ?";
constexpr const char* kLogOpSql =
    "select operator_id as user_id,action,company_id from log_op where operation_at >= ? and operation_at < ?";
// The range here excludes its lower bound and includes its upper one, so a row finishing exactly
// at the upper bound belongs to this slice. The left join keeps rows whose project is not found,
// with a null company_id.
constexpr const char* kRootLogTaskSql =
    "select log_task_hour.size,log_task_hour.operation,log_task_hour.traffic,project.company_id from "
    "log_task_hour LEFT JOIN project ON project.id=log_task_hour.project_id where finish_at > ? and finish_at <= ?";
constexpr const char* kRootLogFileSql =
    "select log_file.user_id,log_file.operation,log_file.finish_size,project.company_id from log_file LEFT JOIN "
    "project ON project.id=log_file.project_id where operation_at >= ? and operation_at < ? and state in (?)";

// ChkRepeat on a worker's own connection.
bool chkRepeat(platform::redis::Conn& redis, const std::string& key, const std::string& field) {
  // The read is only a shortcut for fields already set. Two workers can both find the field
  // absent, so the HSETNX below makes the decision.
  auto got = redis.HGet(key, field);
  if (!got.ok()) {
    // A failed read is logged and the write is still tried.
    mirel::CheckErr(got.status(), mirel::kCheckLog);
  } else if (got->has_value()) {
    return true;
  }
  auto set = redis.Command({"HSETNX", key, field, "1"});
  if (!set.ok()) {
    // When the write fails, the user is reported as already seen.
    mirel::CheckErr(set.status(), mirel::kCheckLog);
    return true;
  }
  // HSETNX replies 1 to the one caller that created the field, which gets false; a caller that
  // came second gets 0 and so true.
  return !(set->is_integer() && set->integer() == 1);
}

}  // namespace

// The executor captures `this`, so the pass must stay at its address while a batch may still run.
CompanyHourPass::CompanyHourPass(platform::db::Db& log, platform::db::Db& report)
    : log_(log), report_(report), user_info_exec_([this](const auto& statements, const auto& args) {
        return mirel::db::DoExecBatch(report_, statements, args);
      }) {}

Status CompanyHourPass::seed() {
  auto rows = mirel::db::DoQuery(log_, "select id from company");
  if (!rows.ok()) {
    LogError("get company err = " + rows.status().message() + "\n");
    return rows.status();
  }
  // Seeding gives each company an entry up front, so Save writes a row even for one without
  // activity in the hour.
  for (const auto& r : *rows) hmOverView_[r[0]].CompanyId = r[0];
  return {};
}

// Has to succeed before the hour loop starts, since the first hour needs the seeded companies.
bool CompanyHourPass::Init() {
  hmOverView_.clear();
  if (!seed().ok()) {
    LogError("初始化失败。dt:");
    return false;
  }
  return true;
}

// seed logs its own failure. The map then stays empty, and merge creates entries for the companies
// that turn up.
void CompanyHourPass::Clear() {
  hmOverView_.clear();
  (void)seed();
}

void CompanyHourPass::merge(const OverViewMap& local) {
  for (const auto& [id, bean] : local) {
    platform::MutexLock lock(mtx_);
    // A company not seeded, such as one created since, gets its entry and its id here.
    auto [it, added] = hmOverView_.try_emplace(id);
    if (added) it->second.CompanyId = id;
    it->second.Add(bean);
  }
}

// dt is the hour's end in both tables, unlike the per-user pass, which stores the start.
// user_info_dt is written while the phases run, not in Save, so this removal has to come before
// them.
Status CompanyHourPass::RemoveOldData(const std::string&, const std::string& hour_end) {
  if (Status s = mirel::db::DoExec(report_, "delete from user_info_dt where dt = ?", hour_end); !s.ok()) return s;
  return mirel::db::DoExec(report_, "delete from cr_overview where dt = ?", hour_end);
}

std::vector<Phase> CompanyHourPass::Phases(const std::string&, const std::string& hour_end) {
  // `state` must be true exactly when the SQL has a third placeholder, which is bound to "2".
  auto query = [this](const Slice& s, const char* sql, bool state) {
    return state ? mirel::db::DoQuery(log_, sql, s.from(), s.to(), "2")
                 : mirel::db::DoQuery(log_, sql, s.from(), s.to());
  };
  const Status stopped(Code::kInternal, "stopped");

  SliceWorker users = [this, query, stopped, hour_end](const Slice& s, platform::redis::Conn&) -> Status {
    auto rows = query(s, kUserSql, false);
    if (!rows.ok()) return rows.status();
    CompanySliceAggregate local;
    UserInfoBatcher batch(user_info_exec_, hour_end);
    for (const auto& r : *rows) {
      if (s.stopped()) return stopped;
      // The batch can fail before a row or at Finish. Either failure ends the slice before its
      // merge, so none of its users reach the shared map.
      if (Status b = batch.BeforeRow(); !b.ok()) return b;
      s.CountRow();
      local.AddUser(r);
      batch.Add(r[0], r[1], r[2]);
    }
    if (Status b = batch.Finish(); !b.ok()) return b;
    merge(local.map());
    return {};
  };
  SliceWorker ops = [this, query, stopped](const Slice& s, platform::redis::Conn& redis) -> Status {
    auto rows = query(s, kLogOpSql, false);
    if (!rows.ok()) return rows.status();
    CompanySliceAggregate local;
    // The check uses this worker's own connection by reference, so it is valid only during this
    // call.
    ChkRepeat seen = [&redis](const std::string& user) { return chkRepeat(redis, user, "is_c"); };
    for (const auto& r : *rows) {
      if (s.stopped()) return stopped;
      const std::string& user = r[0];
      // Rows without a user or company, and those of the manager operator, are skipped before
      // CountRow and so are not counted.
      if (user.empty() || r[2].empty() || user == kManagerOperator) continue;
      s.CountRow();
      local.AddLogOp(r, seen);
    }
    merge(local.map());
    return {};
  };
  // Builds the worker for the two phases that need nothing beyond query, add and merge. `sql` and
  // `add` are copied into it, so it stays usable after this function returns.
  auto simple = [this, query, stopped](const char* sql, bool state,
                                       void (CompanySliceAggregate::*add)(const mirel::db::TextRow&)) {
    return SliceWorker([this, query, stopped, sql, state, add](const Slice& s, platform::redis::Conn&) -> Status {
      auto rows = query(s, sql, state);
      if (!rows.ok()) return rows.status();
      CompanySliceAggregate local;
      for (const auto& r : *rows) {
        if (s.stopped()) return stopped;
        s.CountRow();
        (local.*add)(r);
      }
      // As in the other workers, the merge comes last, so a stopped slice contributes nothing.
      merge(local.map());
      return {};
    });
  };
  return {
      {"[us_user] ", users},
      {"[log_op] ", ops},
      {"[log_task] ", simple(kRootLogTaskSql, false, &CompanySliceAggregate::AddLogTask)},
      {"[log_file] ", simple(kRootLogFileSql, true, &CompanySliceAggregate::AddLogFile)},
  };
}

bool CompanyHourPass::Save(const std::string&, const std::string& hour_end) {
  LogInfo("[cr_overview] 保存数据到数据库。dt:" + hour_end);
  std::vector<std::string> statements;
  std::vector<mirel::db::Params> args;
  for (const auto& [id, b] : hmOverView_) {
    statements.push_back(
        "insert into cr_overview(cnt_n,cnt_a,size,traffic_up,traffic_down,dt,company_id) values(?,?,?,?,?,?,?)");
    // Values are bound by position and must follow the column list above, with dt before
    // company_id.
    args.push_back({b.CntN, b.CntA, b.Size, b.TrafficUp, b.TrafficDown, hour_end, id});
  }
  // With no companies there is nothing to insert, which counts as a successful save.
  if (statements.empty()) return true;
  if (!mirel::db::DoExecBatch(report_, statements, args).ok()) {
    LogError("[cr_overview] 保存数据到数据库时发生错误。dt:" + hour_end);
    return false;
  }
  return true;
}

bool Start(platform::db::Db& log, const LoopEnv& env) {
  CompanyHourPass pass(log, *env.report);
  if (!pass.Init()) return false;
  return RunHours(pass, env);
}

}  // namespace statistics::biz_hour_root
