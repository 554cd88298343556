// The insert of a finished log row: a new object id when it has none,
// a few tries while the database is briefly away, and a count and an ERROR
// line for a row that is lost after all.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"
#include "platform/db/db.h"
#include "platform/db/table.h"
#include "transfer/service/misc/options.h"

namespace transfer::logs {

inline constexpr int kInsertTries = 3;
inline constexpr std::chrono::milliseconds kInsertRetryDelay{200};

// True for the failures a later try may not meet (connection, pool, lock).
inline bool Transient(const platform::Status& s) {
  return s.code() == platform::Code::kIo || s.code() == platform::Code::kBusy || s.code() == platform::Code::kTimeout;
}

// Inserts row into table; `what` names the row in the log. A failure is
// counted in *counters and logged at ERROR, then returned.
template <class R>
platform::Status InsertLogRow(platform::db::Db& db, const platform::db::Table<R>& table, R& row, const char* what,
                              misc::Counters* counters, int tries = kInsertTries,
                              std::chrono::milliseconds delay = kInsertRetryDelay) {
  if (row.id.empty()) row.id = mirel::GetMongoObjectId();
  platform::Status s;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) std::this_thread::sleep_for(delay * i);
    s = table.Insert(db, row);
    if (s.ok() || !Transient(s)) break;
  }
  if (!s.ok()) {
    counters->Failed();
    OSVIK_ERRORF("%s %s lost, insert into %s failed: %s\n", what, row.id, table.name(), s.ToString());
  }
  return s;
}

}  // namespace transfer::logs
