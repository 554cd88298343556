// Table sync: brings a database up to the declared tables by creating
// missing tables, adding missing columns and creating missing indexes. It
// never drops, renames or alters what exists, so running it again changes
// nothing.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "platform/db/table.h"

namespace platform::db {

// Syncs the tables in order and returns the DDL statements it ran (empty
// when everything was already there). Stops at the first failure. An index
// counts as present when one of the same name, or one over the same columns
// with the same uniqueness, exists. A NOT NULL column added to a SQLite
// table without a DEFAULT gets the zero value as its default (SQLite cannot
// add it otherwise).
Result<std::vector<std::string>> Sync(Executor& ex, std::initializer_list<const Schema*> tables);

template <class... R>
Result<std::vector<std::string>> SyncTables(Executor& ex, const Table<R>&... tables) {
  return Sync(ex, {&tables.schema()...});
}

}  // namespace platform::db
