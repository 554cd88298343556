// The progress stores on real Redis: round trips, the stored company, the
// 300-s expiry after every write, and the exact error texts.
#include "infras/repos/task_state_repos.h"

#include <gtest/gtest.h>

#include "infras/repos/tests/repo_fixture.h"
#include "mirel/utils/cache/redis.h"

namespace infras::repos {
namespace {

using domain::models::DeleteCompanyState;
using domain::models::ExportState;

class TaskStateReposTest : public RepoTest {};

// Catches a field or the company lost on the way through Redis, and an
// expiry that a later write does not renew.
TEST_F(TaskStateReposTest, ExportStateRoundTripsWithItsCompany) {
  ExportStateRepo repo;
  const std::string key = "EXPORT_TI0123456789abcdef01234567";
  ASSERT_TRUE(repo.Add(key, ExportState{1, 0, "", 0, "c1"}).ok());
  EXPECT_EQ(ttl(key), 300);
  ASSERT_TRUE(redis().Command({"EXPIRE", key, "10"}).ok());
  ASSERT_TRUE(repo.Update(key, ExportState{2, 100, "assets/transfer_report/x.xlsx", 7, "c1"}).ok());
  EXPECT_EQ(ttl(key), 300);
  auto got = repo.Get(key);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(got->state, 2);
  EXPECT_EQ(got->progress, 100);
  EXPECT_EQ(got->url, "assets/transfer_report/x.xlsx");
  EXPECT_EQ(got->err_no, 7);
  EXPECT_EQ(got->company_id, "c1");
  // The console's answer leaves the company out.
  EXPECT_EQ(domain::models::Json(*got).dump(),
            R"({"state":2,"progress":100,"url":"assets/transfer_report/x.xlsx","errno":7})");
}

TEST_F(TaskStateReposTest, DeleteCompanyStateRoundTripsWithItsCompany) {
  DeleteCompanyStateRepo repo;
  const std::string key = "65a1b2c3d4e5f60718293a4b";
  ASSERT_TRUE(repo.Add(key, DeleteCompanyState{1, 0, 0, "c9"}).ok());
  ASSERT_TRUE(repo.Update(key, DeleteCompanyState{1, 40, 100, "c9"}).ok());
  EXPECT_EQ(ttl(key), 300);
  auto got = repo.Get(key);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(got->state, 1);
  EXPECT_EQ(got->progress, 40);
  EXPECT_EQ(got->err_no, 100);
  EXPECT_EQ(got->company_id, "c9");
  EXPECT_EQ(domain::models::Json(*got).dump(), R"({"state":1,"progress":40,"errno":100})");
}

// Catches a missing or corrupt entry answered as a state, and a wrong text.
TEST_F(TaskStateReposTest, MissingOrUndecodableEntriesAnswerTheError) {
  ExportStateRepo exports;
  DeleteCompanyStateRepo deletions;
  ASSERT_TRUE(redis().Set("bad-json", "{not json").ok());
  ASSERT_TRUE(redis().Set("wrong-shape", R"({"state":"1"})").ok());
  for (const char* key : {"absent", "bad-json", "wrong-shape"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(exports.Get(key).status().message(), "Get export state from cache error!");
    EXPECT_EQ(deletions.Get(key).status().message(), "Get delete company state from cache error!");
  }
}

// Catches Delete failing on a missing key, and an Update that needs the
// entry to exist.
TEST_F(TaskStateReposTest, DeleteThenUpdateRecreates) {
  ExportStateRepo repo;
  repo.Delete("never-there");
  ASSERT_TRUE(repo.Add("k", ExportState{1, 10, "", 0, "c1"}).ok());
  repo.Delete("k");
  EXPECT_FALSE(repo.Get("k").ok());
  ASSERT_TRUE(repo.Update("k", ExportState{1, 20, "", 0, "c1"}).ok());
  auto got = repo.Get("k");
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(got->progress, 20);
  EXPECT_EQ(ttl("k"), 300);
  DeleteCompanyStateRepo deletions;
  deletions.Delete("never-there");
  ASSERT_TRUE(deletions.Update("d", DeleteCompanyState{2, 100, 0, "c1"}).ok());
  EXPECT_TRUE(deletions.Get("d").ok());
}

// Catches a store failure answered as success.
TEST_F(TaskStateReposTest, StoreFailureAnswersTheError) {
  ASSERT_TRUE(mirel::cache::Init("redis://127.0.0.1:1", 1, 1, 0, "").ok());
  ExportStateRepo exports;
  EXPECT_EQ(exports.Add("k", ExportState{}).message(), "Cache export state error!");
  EXPECT_EQ(exports.Get("k").status().message(), "Get export state from cache error!");
  DeleteCompanyStateRepo deletions;
  EXPECT_EQ(deletions.Update("k", DeleteCompanyState{}).message(), "Cache delete company state error!");
  UseSharedRedis();
}

}  // namespace
}  // namespace infras::repos
