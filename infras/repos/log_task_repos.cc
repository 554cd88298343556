// OperationLogRepo and TaskRepo.
#include "infras/repos/log_task_repos.h"

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"

namespace infras::repos {

namespace m = domain::models;
using domain::repos::List;
using domain::repos::Status;

namespace {

// Adds the term of each clause, which must be `accepted`.
Status fixedOrder(ListStatement& st, const std::vector<std::string>& clauses, const std::string& accepted,
                  const std::string& term) {
  // The SQL gets the fixed term and not the clause, so request text goes no further than the error
  // message. An empty list adds no term, which leaves the order to SelectSql's own key rule.
  for (const auto& c : clauses) {
    if (c != accepted) return Status(platform::Code::kInvalid, "sort clause not accepted: " + c);
    st.Term(term);
  }
  return Status::Ok();
}

}  // namespace

List<m::OperationLog> OperationLogRepo::Find(const domain::repos::OperationLogQuery* q) {
  if (q == nullptr) return ListAll(db_, m::OperationLogTable());
  ListStatement st(m::OperationLogTable().schema());
  if (auto s = fixedOrder(st, q->orders, kNewestFirst, "`log_op`.`operation_at` DESC"); !s.ok()) return s;
  if (!q->user_id.empty()) st.Where("`log_op`.`operator_id` = ?", {q->user_id});
  // Tests that an action is present, not its value, so a present 0 still filters; TaskRepo::Find
  // below takes an operation of 0 or less as no filter.
  if (q->action) st.Where("`log_op`.`action` = ?", {*q->action});
  if (!q->company_id.empty()) st.Where("`log_op`.`company_id` = ?", {q->company_id}).Distinct();
  // Page is called directly and not through Apply, which would also run the clauses through
  // OrderBy after fixedOrder has already added their term.
  st.Page(q->limit, q->offset);
  return ListPage(db_, m::OperationLogTable(), st);
}

List<m::Task> TaskRepo::Find(const domain::repos::TaskQuery* q) {
  if (q == nullptr) return ListAll(db_, m::TaskTable());
  ListStatement st(m::TaskTable().schema());
  if (auto s = fixedOrder(st, q->orders, kOldestFirst, "`task`.`create_at`"); !s.ok()) return s;
  if (!q->user_id.empty()) st.Where("`task`.`user_id` = ?", {q->user_id});
  if (q->operation > 0) st.Where("`task`.`operation` = ?", {q->operation});
  if (!q->file_id.empty()) st.Where("`task`.`file_id` = ?", {q->file_id});
  if (!q->package_id.empty()) st.Where("`task`.`package_id` = ?", {q->package_id});
  st.Page(q->limit, q->offset);
  return ListPage(db_, m::TaskTable(), st);
}

}  // namespace infras::repos
