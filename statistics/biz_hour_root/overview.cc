// Per-company row rules and the user_info_dt batches.
#include "statistics/biz_hour_root/overview.h"

#include "mirel/utils/convert.h"

namespace statistics::biz_hour_root {

// Turns database rows into per-company sums and queues the user_info_dt inserts. The row methods
// find or create the company's record through entry(), then adjust its figures;
// BeanOverView::Add() folds one record's figures into another and leaves CompanyId alone. The
// batcher needs BeforeRow() ahead of a row, Add() to queue it and Finish() after the last one,
// since a partly filled batch waits until then.
void BeanOverView::Add(const BeanOverView& o) {
  CntN += o.CntN;
  CntA += o.CntA;
  Size += o.Size;
  TrafficUp += o.TrafficUp;
  TrafficDown += o.TrafficDown;
}

platform::Status UserInfoBatcher::BeforeRow() {
  platform::Status s;
  // Counts rows handled, not rows queued: after 2000 rows the queue runs just before row 2001, and
  // is skipped if nothing was queued.
  if (handled_ > 0 && handled_ % kUserInfoBatch == 0 && !statements_.empty()) s = flush();
  ++handled_;
  return s;
}

void UserInfoBatcher::Add(const std::string& user_id, const std::string& user_name, const std::string& product_code) {
  statements_.push_back("insert into user_info_dt(user_id,user_name,product_code,dt) values(?,?,?,?)");
  args_.push_back({user_id, user_name, product_code, hour_end_});
}

platform::Status UserInfoBatcher::Finish() {
  if (statements_.empty()) return {};
  return flush();
}

platform::Status UserInfoBatcher::flush() {
  platform::Status s = exec_(statements_, args_);
  // Cleared even when exec_ failed, so a later Finish() does not run the failed batch again.
  statements_.clear();
  args_.clear();
  return s;
}

BeanOverView& CompanySliceAggregate::entry(const std::string& company_id) {
  auto [it, added] = map_.try_emplace(company_id);
  if (added) it->second.CompanyId = company_id;
  return it->second;
}

void CompanySliceAggregate::AddUser(const mirel::db::TextRow& r) { ++entry(r[3]).CntN; }

bool CompanySliceAggregate::AddLogOp(const mirel::db::TextRow& r, const ChkRepeat& seen) {
  const std::string& user = r[0];
  const std::string& company = r[2];
  if (user.empty() || company.empty() || user == kManagerOperator) return false;
  BeanOverView& b = entry(company);
  if (!seen(user)) ++b.CntA;
  return true;
}

void CompanySliceAggregate::AddLogTask(const mirel::db::TextRow& r) {
  const long op = mirel::Atoi(r[1]);
  if (op == 1) {
    BeanOverView& b = entry(r[3]);
    b.Size += mirel::Atoi64(r[0]);
    b.TrafficUp += mirel::Atoi64(r[2]);
  } else if (op == 2) {
    entry(r[3]).TrafficDown += mirel::Atoi64(r[2]);
  } else {
    // Adds no figures, but still creates a zero record for the company.
    entry(r[3]);
  }
}

void CompanySliceAggregate::AddLogFile(const mirel::db::TextRow& r) {
  BeanOverView& b = entry(r[3]);
  // Can go below zero: a finish_size of 500 on a new record leaves Size at -500 until records are
  // summed.
  if (mirel::Atoi(r[1]) == 4) b.Size -= mirel::Atoi64(r[2]);
}

}  // namespace statistics::biz_hour_root
