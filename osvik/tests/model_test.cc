// The model error and SessionRelease on a real (SQLite) transaction.
#include "osvik/utils/db/model.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace osvik::db {
namespace {

TEST(OsvikModelTest, ErrModelNotExist) {
  EXPECT_TRUE(IsModelNotExist(ErrModelNotExist()));
  EXPECT_EQ(ErrModelNotExist().message(), "model not existed");
  // A not-found status with another text must not match, so the check cannot rest on that code
  // alone.
  EXPECT_FALSE(IsModelNotExist(platform::Status(platform::Code::kNotFound, "no route")));
  EXPECT_FALSE(IsModelNotExist(platform::Status()));
}

// A failed step rolls the transaction back; after a commit nothing changes.
TEST(OsvikModelTest, SessionReleaseRollsBackOnError) {
  testing_util::TempDir dir;
  platform::db::Config cfg;
  cfg.driver = "sqlite3";
  cfg.sqlite_path = dir.File("t.db");
  auto db = platform::db::Db::Open(cfg);
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  ASSERT_TRUE((*db)->Exec("CREATE TABLE t (id INTEGER)").ok());

  auto count = [&] {
    auto rows = (*db)->Query("SELECT id FROM t");
    // A failed query yields 999, which neither expected count (0 or 1) equals, so it cannot pass
    // for an empty table.
    return rows.ok() ? rows->size() : size_t{999};
  };
  {
    auto tx = (*db)->Begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->Exec("INSERT INTO t (id) VALUES (?)", 1).ok());
    // The release gets the failed status while the insert is still uncommitted. Checking active()
    // inside the block shows that this call ended the transaction, not the destructor of tx.
    SessionRelease(platform::Status(platform::Code::kIo, "step 6 failed"), *tx);
    EXPECT_FALSE(tx->active());
  }
  EXPECT_EQ(count(), 0u);
  {
    auto tx = (*db)->Begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->Exec("INSERT INTO t (id) VALUES (?)", 2).ok());
    ASSERT_TRUE(tx->Commit().ok());
    SessionRelease(platform::Status(), *tx);
  }
  // Only the row with id 2 is left: id 1 was rolled back above.
  EXPECT_EQ(count(), 1u);
}

}  // namespace
}  // namespace osvik::db
