// RunInTransaction.
#include "infras/repos/transaction.h"

#include <exception>
#include <string>

#include "osvik/utils/log/log.h"

namespace infras::repos {

// Runs the caller's steps on one transaction of db. A failed Begin returns before fn is called.
// When fn returns a failed status, the result of the rollback is dropped, so the caller sees the
// error of the step itself.
platform::Status RunInTransaction(platform::db::Db& db, const std::function<platform::Status(platform::db::Tx&)>& fn) {
  auto tx = db.Begin();
  if (!tx.ok()) return tx.status();
  platform::Status s;
  std::string fault;
  try {
    s = fn(*tx);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  if (!fault.empty()) {
    (void)tx->Rollback();
    OSVIK_ERRORF("transaction aborted: %s\n", fault);
    return {platform::Code::kInternal, "transaction aborted: " + fault};
  }
  if (!s.ok()) {
    (void)tx->Rollback();
    return s;
  }
  return tx->Commit();
}

}  // namespace infras::repos
