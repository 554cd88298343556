// The status row and the hour loop.
#include "statistics/common/hour_loop.h"

#include <thread>

#include "mirel/utils/check_err.h"
#include "mirel/utils/datetime.h"
#include "mirel/utils/db/mysql.h"
#include "statistics/common/log.h"

namespace statistics {

// Drives a pass hour by hour from its cr_report_status row. ReadStatus() keeps a failed query
// apart from a missing row, UpdateStatus() writes the row, and RunHours() reads it afresh on each
// turn, so progress lives in the database and not in local variables. An hour is marked START
// before its old rows are deleted and OK only after it is saved, which lets a later run repeat an
// hour that broke off.
platform::Result<std::optional<CrReportStatus>> ReadStatus(platform::db::Db& report, const std::string& status_id) {
  auto rows = mirel::db::DoQuery(
      report,
      "select status_code,status_dt,status_dt_tmp,status_name,status_info  from cr_report_status where status_id = ?",
      status_id);
  if (!rows.ok()) return rows.status();
  if (rows->empty()) return std::optional<CrReportStatus>();
  const auto& r = rows->front();
  CrReportStatus s;
  s.StatusId = status_id;
  s.StatusCode = r.at(0);
  s.StatusDt = r.at(1);
  s.StatusDtTmp = r.at(2);
  s.StatusName = r.at(3);
  s.StatusInfo = r.at(4);
  return std::optional<CrReportStatus>(std::move(s));
}

platform::Status UpdateStatus(platform::db::Db& report, const std::string& status_id, const std::string& dt,
                              const std::string& code) {
  if (code == "OK") {
    return mirel::db::DoExec(
        report, "update cr_report_status set  status_code = ?, status_dt = ?, status_dt_tmp = null where status_id = ?",
        code, dt, status_id);
  }
  // status_dt is left alone, so the start of the hour is still known if the run fails before OK.
  return mirel::db::DoExec(report,
                           "update cr_report_status set  status_code = ?, status_dt_tmp = ? where status_id = ?", code,
                           dt, status_id);
}

bool RunHours(HourPass& pass, const LoopEnv& env) {
  std::string workDt;
  for (;;) {
    auto status = ReadStatus(*env.report, pass.StatusId());
    if (!status.ok() || !status->has_value()) {
      LogError("没有取得报表状态信息。dt:" + workDt);
      return false;
    }
    const CrReportStatus& row = **status;
    std::string workDtStart = row.StatusDt;
    if (!mirel::ParseDateTime(workDtStart)) {
      // AddOneHour would read it as year 1 and the loop would walk from there.
      LogError("报表状态时间无效。status_dt:" + workDtStart);
      return false;
    }
    std::string workDtEnd;
    // START here means an earlier attempt did not finish. Its recorded end is used again:
    // status_dt 10:00 with status_dt_tmp 11:00 repeats 10:00 to 11:00.
    if (row.StatusCode == "START" && mirel::ParseDateTime(row.StatusDtTmp)) {
      workDtEnd = row.StatusDtTmp;
    } else {
      // "OK", or "START" without a readable end: the hour from status_dt.
      workDtEnd = mirel::AddOneHour(row.StatusDt);
    }
    workDt = workDtEnd;
    const std::string now = mirel::FormatDateTime(env.now());
    // A text comparison, which relies on both values sharing one fixed-width layout with the
    // largest unit first. An end equal to now is processed; only a later one stops the loop.
    if (workDtEnd > now) {
      LogWarn("统计结束时间大于当前时间，程序退出。统计结束时间：" + workDtEnd + " 当前时间：" + now);
      return true;
    }
    LogInfo("统计开始时间：" + workDtStart + " 统计结束时间：" + workDtEnd);
    if (!UpdateStatus(*env.report, pass.StatusId(), workDt, "START").ok()) {
      LogError("更新状态表失败。dt:" + workDt);
      return false;
    }
    // The hour read is always the one from workDtStart; its end for the
    // rows that name the hour by its end is workDt.
    if (!pass.RemoveOldData(workDtStart, workDt).ok()) {
      LogError("清空旧数据失败。dt:" + workDt);
      return false;
    }
    // Must come before the phases: marks of active users left from the previous hour would keep
    // those users from being counted in this one.
    if (platform::Status f = env.flush_redis(); !f.ok()) {
      mirel::CheckErr(f, mirel::kCheckLog);
      return false;
    }
    // Phases run one after another, and RunPhase() joins its workers, so no worker is running when
    // Save() and Clear() are called.
    for (const Phase& phase : pass.Phases(workDtStart, workDt)) {
      if (!RunPhase(phase, workDtStart, workDt, env.redis)) {
        LogError(phase.title + "报表运行过程中发生错误，程序退出。dt:" + workDt);
        return false;
      }
    }
    if (!pass.Save(workDtStart, workDt)) return false;
    // Follows Save() so that this hour's figures are written first and do not carry over into the
    // next hour.
    pass.Clear();
    // If this fails, the row still says START, and the next run deletes the hour just saved and
    // builds it again.
    if (!UpdateStatus(*env.report, pass.StatusId(), workDt, "OK").ok()) {
      LogError("更新状态表失败。dt:" + workDt);
      return false;
    }
    LogInfo("tovan service zerin数据统计成功。dt:" + workDt);
    std::this_thread::sleep_for(env.pause);
  }
}

}  // namespace statistics
