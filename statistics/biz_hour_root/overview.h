// The per-company hourly figures and the row rules of the per-company
// phases on a slice worker's own map.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mirel/utils/db/mysql.h"
#include "platform/base/result.h"

namespace statistics::biz_hour_root {

// One row of cr_overview, the hour aside.
struct BeanOverView {
  std::string CompanyId;
  int64_t CntN = 0;
  int64_t CntA = 0;
  int64_t Size = 0;
  int64_t TrafficUp = 0;
  int64_t TrafficDown = 0;
  // Adds every figure of `other`.
  void Add(const BeanOverView& other);
};

using OverViewMap = std::unordered_map<std::string, BeanOverView>;

// The operator id the transfer service writes for company operators; it is
// no user and counts as no activity.
inline constexpr const char* kManagerOperator = "manager";

// Queued user_info_dt inserts, run as transactions of up to 2000: before a
// row when a positive multiple of 2000 rows has been handled, and at the end.
inline constexpr int kUserInfoBatch = 2000;

// Runs one batch as one transaction (DoExecBatch in production).
using ExecBatch = std::function<platform::Status(const std::vector<std::string>& statements,
                                                 const std::vector<mirel::db::Params>& args)>;

class UserInfoBatcher {
 public:
  UserInfoBatcher(ExecBatch exec, std::string hour_end) : exec_(std::move(exec)), hour_end_(std::move(hour_end)) {}
  // Call before handling each row; runs the queue when due.
  [[nodiscard]] platform::Status BeforeRow();
  // Queues the insert of one user row (user_id, user_name, product_code).
  void Add(const std::string& user_id, const std::string& user_name, const std::string& product_code);
  // Runs what is queued.
  [[nodiscard]] platform::Status Finish();

 private:
  [[nodiscard]] platform::Status flush();
  ExecBatch exec_;
  std::string hour_end_;
  int64_t handled_ = 0;
  std::vector<std::string> statements_;
  std::vector<mirel::db::Params> args_;
};

// Has the user been counted active in this hour? The mark is field "is_c"
// of a hash named by the user id on the job's Redis database; HSETNX
// decides between workers. Errors are logged with the stack; the user then
// counts only when HSETNX still answered 1.
using ChkRepeat = std::function<bool(const std::string& user_id)>;

class CompanySliceAggregate {
 public:
  // user_id,user_name,product_code,company_id
  void AddUser(const mirel::db::TextRow& row);
  // user_id,action,company_id. Rows without a user or company, or of the
  // operator "manager", are skipped: false (they count as no row).
  bool AddLogOp(const mirel::db::TextRow& row, const ChkRepeat& seen);
  // size,operation,traffic,company_id
  void AddLogTask(const mirel::db::TextRow& row);
  // user_id,operation,finish_size,company_id
  void AddLogFile(const mirel::db::TextRow& row);

  const OverViewMap& map() const { return map_; }

 private:
  BeanOverView& entry(const std::string& company_id);
  OverViewMap map_;
};

}  // namespace statistics::biz_hour_root
