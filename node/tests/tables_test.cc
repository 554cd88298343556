// The node's SQLite tables and the in-process row cache.
#include "node/models/tables.h"

#include <ctime>

#include <gtest/gtest.h>

#include "node/models/mem_row_cache.h"
#include "node_test_util.h"

namespace node::models {
namespace {

int64_t count(platform::db::Db& db, const char* type) {
  auto n = DeletionTable().Where("resource_type = ?", type).Count(db);
  return n.ok() ? *n : -1;
}

// Catches: one row per deleted file instead of one per package, and a purge
// that keeps rows at 180 days or drops them at 179.
TEST(TablesTest, DeletionRowsAndPurge) {
  nodetest::TempTables t;
  auto& tables = *t.tables();
  NODE_ASSERT_OK(tables.CreateDeletion("pkg-a", kDeletionTypePackage, false));
  NODE_ASSERT_OK(tables.CreateDeletion("pkg-a", kDeletionTypePackage, false));
  EXPECT_EQ(count(t.db(), "pkg"), 1);

  const int64_t now = std::time(nullptr);
  for (auto [id, days] : {std::pair{"old-180", 180}, std::pair{"old-179", 179}, std::pair{"old-400", 400}}) {
    Deletion d;
    d.resource_id = id;
    d.resource_type = "pkg";
    d.create_at = now - int64_t(days) * 86400;
    NODE_ASSERT_OK(DeletionTable().Insert(t.db(), d));
  }
  NODE_ASSERT_OK(tables.CreateDeletion("pkg-b", kDeletionTypePackage, true));
  auto left = DeletionTable().Find().OrderBy("resource_id").All(t.db());
  ASSERT_TRUE(left.ok());
  std::vector<std::string> ids;
  for (const auto& d : *left) ids.push_back(d.resource_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"old-179", "pkg-a", "pkg-b"}));
}

TEST(TablesTest, CacheRowsAndSums) {
  nodetest::TempTables t;
  auto& tables = *t.tables();
  EXPECT_EQ(*tables.SumS3CacheSize("/cache/a"), 0u);
  NODE_ASSERT_OK(tables.InsertS3Cache("/cache/a", "f-1", 100));
  NODE_ASSERT_OK(tables.InsertS3Cache("/cache/a", "f-2", 50));
  NODE_ASSERT_OK(tables.InsertS3Cache("/cache/b", "g-1", 7));
  NODE_ASSERT_OK(tables.InsertS3Cache("/cache/b", "f-1", 999));  // exists: left unchanged
  EXPECT_EQ(*tables.SumS3CacheSize("/cache/a"), 150u);
  EXPECT_EQ(*tables.SumS3CacheSize("/cache/b"), 7u);
  NODE_ASSERT_OK(tables.DelS3Cache("f-1"));
  NODE_ASSERT_OK(tables.DelS3Cache("nothing"));
  EXPECT_EQ(*tables.SumS3CacheSize("/cache/a"), 50u);
  // Sync is idempotent.
  NODE_EXPECT_OK(tables.Sync());
}

// Catches: rows kept past their lifetime, the oldest-used row not the one
// evicted, and table drops that leave rows of that table.
TEST(TablesTest, MemRowCacheLimitsAndLifetime) {
  auto now = std::chrono::steady_clock::time_point{};
  MemRowCache c(2, std::chrono::seconds(10), [&] { return now; });
  c.Put("s3_cache-1", "a");
  c.Put("s3_cache-2", "b");
  EXPECT_EQ(c.Get("s3_cache-1"), "a");  // 1 is now the most recent
  c.Put("deletion-1", "c");             // evicts 2
  EXPECT_EQ(c.Get("s3_cache-2"), std::nullopt);
  EXPECT_EQ(c.size(), 2u);
  c.DelTable("s3_cache");
  EXPECT_EQ(c.Get("s3_cache-1"), std::nullopt);
  EXPECT_EQ(c.Get("deletion-1"), "c");
  now += std::chrono::seconds(10);
  EXPECT_EQ(c.Get("deletion-1"), std::nullopt);
}

// The cache switched on: reads by key still see every write.
TEST(TablesTest, TablesWithRowCache) {
  nodetest::TempTables t;
  t.tables()->CacheTables(std::make_shared<MemRowCache>());
  NODE_ASSERT_OK(t.tables()->InsertS3Cache("/c", "r-1", 5));
  auto row = S3CacheTable().Where("resource_id = ?", "r-1").One(t.db());
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(S3CacheTable().Get(t.db(), row->id)->size, 5u);
  NODE_ASSERT_OK(t.tables()->DelS3Cache("r-1"));
  EXPECT_FALSE(S3CacheTable().Get(t.db(), row->id).ok());
}

}  // namespace
}  // namespace node::models
