// The transaction rule of the administration repositories: one transaction
// for a change of several tables; a failing step, or an exception thrown
// inside, rolls everything back; the commit's error is the result.
#pragma once

#include <functional>

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace infras::repos {

// Begins a transaction on db (its failure is the result), runs fn in it and
// commits when fn succeeds. fn's failure rolls back and is the result; an
// exception from fn rolls back and answers kInternal "transaction aborted:
// <what>". The commit's failure is the result.
[[nodiscard]] platform::Status RunInTransaction(platform::db::Db& db,
                                                const std::function<platform::Status(platform::db::Tx&)>& fn);

}  // namespace infras::repos
