// Declarations and operations of the "s3_cache" and "deletion" tables.
#include "node/models/tables.h"

#include <ctime>

#include "platform/db/sync.h"

namespace node::models {
namespace db = platform::db;
using platform::Code;
using platform::Status;

// Declares the two tables and runs their queries through one shared database handle. Both tables
// are unique on resource_id, and the adding methods build on that: they look for a row, insert
// when there is none, and take a conflict from a concurrent insert as success. Each declaration is
// a static built on first use, so the references handed out stay valid between calls.
const db::Table<S3Cache>& S3CacheTable() {
  static const db::Table<S3Cache> t{
      "s3_cache",
      {db::Col("id", &S3Cache::id).AutoIncrement(), db::Col("resource_id", &S3Cache::resource_id),
       db::Col("size", &S3Cache::size).BigInt(), db::Col("cache_path", &S3Cache::cache_path),
       db::Col("create_at", &S3Cache::create_at).Created(), db::Col("update_at", &S3Cache::update_at).Updated()},
      {db::Unique("resource_id"), db::Index("cache_path")}};
  return t;
}

const db::Table<Deletion>& DeletionTable() {
  static const db::Table<Deletion> t{
      "deletion",
      {db::Col("id", &Deletion::id).AutoIncrement(), db::Col("resource_id", &Deletion::resource_id),
       db::Col("resource_type", &Deletion::resource_type).Varchar(16),
       db::Col("create_at", &Deletion::create_at).Created(), db::Col("update_at", &Deletion::update_at).Updated()},
      {db::Unique("resource_id")}};
  return t;
}

namespace {

// Whether a row with this resource id exists.
template <class R>
platform::Result<bool> exists(db::Executor& ex, const db::Table<R>& t, const std::string& resource_id) {
  auto n = t.Where("resource_id = ?", resource_id).Count(ex);
  if (!n.ok()) return n.status();
  return *n > 0;
}

// Insert that treats losing a race on the unique resource id as success.
template <class R>
Status insertOnce(db::Executor& ex, const db::Table<R>& t, R& rec) {
  Status st = t.Insert(ex, rec);
  // Of two concurrent inserts the later one gets kConflict; the row is there by then, with the
  // values of the caller that came first.
  if (st.code() == Code::kConflict) return Status::Ok();
  return st;
}

}  // namespace

NodeTables::NodeTables(std::shared_ptr<db::Db> db, Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : Clock([] { return int64_t(std::time(nullptr)); })) {}

Status NodeTables::Sync() {
  auto r = db::SyncTables(*db_, S3CacheTable(), DeletionTable());
  return r.ok() ? Status::Ok() : r.status();
}

void NodeTables::CacheTables(std::shared_ptr<db::RowCache> cache) {
  db_->SetRowCache(std::move(cache), {S3CacheTable().name(), DeletionTable().name()});
}

Status NodeTables::CreateDeletion(const std::string& resource_id, const std::string& resource_type, bool purge) {
  // The look-up avoids a needless insert but cannot rule out a race, which insertOnce settles.
  auto found = exists(*db_, DeletionTable(), resource_id);
  if (!found.ok()) return found.status();
  if (!*found) {
    Deletion d;
    d.resource_id = resource_id;
    d.resource_type = resource_type;
    if (auto st = insertOnce(*db_, DeletionTable(), d); !st.ok()) return st;
  }
  if (!purge) return Status::Ok();
  // With the clock at 20000000 the cutoff is 20000000 - 180 * 86400 = 4448000: a row created at
  // 4448000 goes, one created at 4448001 stays.
  const db::Time cutoff{clock_() - int64_t(kDeletionKeepDays) * 86400};
  auto n = DeletionTable().Where("create_at <= ?", cutoff).Delete(*db_);
  return n.ok() ? Status::Ok() : n.status();
}

Status NodeTables::InsertS3Cache(const std::string& cache_path, const std::string& resource_id, uint64_t size) {
  auto found = exists(*db_, S3CacheTable(), resource_id);
  if (!found.ok()) return found.status();
  // A repeat with another size or path changes nothing; to replace the values, DelS3Cache must
  // remove the row first.
  if (*found) return Status::Ok();
  S3Cache c;
  c.resource_id = resource_id;
  c.size = size;
  c.cache_path = cache_path;
  return insertOnce(*db_, S3CacheTable(), c);
}

Status NodeTables::DelS3Cache(const std::string& resource_id) {
  auto n = S3CacheTable().Where("resource_id = ?", resource_id).Delete(*db_);
  return n.ok() ? Status::Ok() : n.status();
}

platform::Result<uint64_t> NodeTables::SumS3CacheSize(const std::string& cache_path) {
  // SUM over no rows is NULL in SQL, which COALESCE turns into 0.
  auto rows = db_->Query("SELECT COALESCE(SUM(`size`), 0) AS total FROM `s3_cache` WHERE `cache_path` = ?", cache_path);
  if (!rows.ok()) return rows.status();
  if (rows->empty()) return uint64_t{0};
  return (*rows)[0].Uint64(size_t{0}).value_or(0);
}

}  // namespace node::models
