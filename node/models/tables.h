// The node's local SQLite tables: "s3_cache", what the cache directories of
// mounted-bucket entries hold, and "deletion", the packages whose files the
// node deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "platform/db/row_cache.h"
#include "platform/db/table.h"

namespace node::models {

// One segment (segmented file) or whole file held in a cache.
struct S3Cache {
  int64_t id = 0;
  std::string resource_id;  // segment id, or file id of a whole file
  uint64_t size = 0;        // bytes it takes in the cache
  std::string cache_path;   // the cache directory of the entry
  int64_t create_at = 0;
  int64_t update_at = 0;
};

// One deleted package.
struct Deletion {
  int64_t id = 0;
  std::string resource_id;    // the package id
  std::string resource_type;  // "pkg"
  int64_t create_at = 0;
  int64_t update_at = 0;
};

const platform::db::Table<S3Cache>& S3CacheTable();
const platform::db::Table<Deletion>& DeletionTable();

inline constexpr char kDeletionTypePackage[] = "pkg";
// Deletion rows this old (days) or older go at the next purge.
inline constexpr int kDeletionKeepDays = 180;

// The table operations. Thread-safe: every call runs on the shared pool.
class NodeTables {
 public:
  // Unix seconds now; tests step their own.
  using Clock = std::function<int64_t()>;

  explicit NodeTables(std::shared_ptr<platform::db::Db> db, Clock clock = {});

  // Creates or brings up to date "s3_cache", then "deletion".
  [[nodiscard]] platform::Status Sync();
  // Switches the row cache on for both tables.
  void CacheTables(std::shared_ptr<platform::db::RowCache> cache);

  // Adds the resource's row unless one exists (a concurrent insert of the
  // same id counts as existing). With purge, then deletes the rows created
  // kDeletionKeepDays days ago or earlier. The first failure is returned.
  [[nodiscard]] platform::Status CreateDeletion(const std::string& resource_id, const std::string& resource_type,
                                                bool purge);
  // Adds (resource id, size, cache path) unless a row of that resource id
  // exists, which is left unchanged.
  [[nodiscard]] platform::Status InsertS3Cache(const std::string& cache_path, const std::string& resource_id,
                                               uint64_t size);
  // Deletes the rows of the resource id.
  [[nodiscard]] platform::Status DelS3Cache(const std::string& resource_id);
  // The sum of size over the rows of the cache path; 0 when there are none.
  [[nodiscard]] platform::Result<uint64_t> SumS3CacheSize(const std::string& cache_path);

  platform::db::Db& db() { return *db_; }

 private:
  const std::shared_ptr<platform::db::Db> db_;
  const Clock clock_;
};

}  // namespace node::models
