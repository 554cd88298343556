// The not-found error of the services' table layers, and the helper that
// ends a transaction on every way out of a transactional function.
#pragma once

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace osvik::db {

// The one error a table layer returns when a looked-up row does not exist:
// code kNotFound, message "model not existed". Compare with IsModelNotExist.
platform::Status ErrModelNotExist();
bool IsModelNotExist(const platform::Status& s);

// Ends tx: when err is a failure, rolls the transaction back first (a
// transaction that was neither committed nor rolled back is rolled back
// in any case). Safe to call on every way out, also after Commit.
void SessionRelease(const platform::Status& err, platform::db::Tx& tx);

}  // namespace osvik::db
