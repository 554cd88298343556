// A file's whole road: the sender uploads a multi-segment file through the
// transfer service, zone and node into node storage; two recipients download
// it byte for byte; the node's reports travel back through the zone and
// finish the jobs.
#include <gtest/gtest.h>

#include <fstream>

#include "node/tests/kesto_client.h"
#include "testing/e2e/e2e_harness.h"
#include "transfer/models/tables.h"

namespace e2e {
namespace {

constexpr char kPackage[] = "5e00000000000000000000e2";
constexpr char kFile[] = "5d00000000000000000000e2";
constexpr uint64_t kSeg = 1 << 20;
constexpr uint64_t kSize = 3 * kSeg + kSeg / 3;  // four segments, the last one short

// The first column of the first row as an integer, -1 when there is none.
template <class... P>
int64_t scalar(platform::db::Db& db, const std::string& sql, const P&... params) {
  auto r = db.Query(sql, params...);
  if (!r.ok() || r->empty()) return -1;
  return (*r)[0].Int64(size_t{0}).value_or(-1);
}

int64_t stateOf(platform::db::Db& db, const char* table, const std::string& where, const std::string& arg) {
  return scalar(db, std::string("SELECT `state` FROM `") + table + "` WHERE " + where, arg);
}

// Catches: any break on the main road (an upload or download the service,
// zone or node refuses, bytes lost or reordered between segments, node
// reports that never reach the transfer service, jobs left running, task
// records left in "zerin:tasks").
TEST_F(MainRoadTest, MultiSegmentFileReachesTwoRecipientsByteIdentical) {
  StartAll();
  ASSERT_FALSE(HasFatalFailure()) << Logs();
  const auto shape = SeedPackage(kPackage, kFile, kSize, kSeg, {kRecipientA, kRecipientB});
  ASSERT_EQ(shape.num_segs, 4);
  const std::string src = work().File("payload.bin");
  ASSERT_TRUE(nodetest::WritePattern(src, kSize, 18));

  // The node is online at the zone once its first keepalive has landed.
  platform::Result<zclient::Figures> up = platform::Status(platform::Code::kIo, "not tried");
  ASSERT_TRUE(WaitFor([&] {
    up = zclient::Upload(SessionOf(kUploader), shape, src);
    return up.ok();
  }, 20)) << up.status().ToString() << "\n" << Logs();
  EXPECT_EQ(up->bytes, kSize);

  auto& d = db();
  ASSERT_TRUE(WaitFor([&] {
    return stateOf(d, "file_job", "`operation` = 1 AND `file_id` = ?", kFile) ==
           transfer::models::kFileJobFinished;
  }, 30)) << Logs();

  for (const char* who : {kRecipientA, kRecipientB}) {
    const std::string out = work().File(std::string("got-") + who + ".bin");
    auto down = zclient::Download(SessionOf(who), shape, out);
    ASSERT_TRUE(down.ok()) << who << ": " << down.status().ToString() << "\n" << Logs();
    EXPECT_EQ(down->bytes, kSize);
    EXPECT_TRUE(nodetest::ReadAll(out) == nodetest::ReadAll(src)) << who << " got other bytes";
  }

  for (const char* who : {kRecipientA, kRecipientB}) {
    EXPECT_TRUE(WaitFor([&] {
      return stateOf(d, "package_job", "`operation` = 2 AND `user_id` = ?", who) ==
             transfer::models::kPackageJobFinished;
    }, 30)) << who << "\n" << Logs();
  }
  EXPECT_TRUE(WaitFor([&] {
    return stateOf(d, "package_job", "`operation` = 1 AND `package_id` = ?", kPackage) ==
           transfer::models::kPackageJobFinishedAll;
  }, 30)) << Logs();

  // One upload and two download tasks, all ended, none left in Redis.
  EXPECT_TRUE(WaitFor([&] {
    return scalar(d, "SELECT COUNT(*) FROM `task` WHERE `state` = ?", transfer::models::kTaskEnded) >= 3;
  }, 30)) << Logs();
  EXPECT_EQ(scalar(d, "SELECT COUNT(*) FROM `task` WHERE `state` < ?", transfer::models::kTaskEnded), 0);
  EXPECT_TRUE(WaitFor([&] {
    auto n = transferRedis().HLen("zerin:tasks");
    return n.ok() && *n == 0;
  }, 30));
  EXPECT_GE(scalar(d, "SELECT COUNT(*) FROM `log_task`"), 3);
  // The stand-in saw the users signed in and their transfers checked.
  EXPECT_FALSE(manager().RequestsTo("GET", "/auth").empty());
  EXPECT_FALSE(manager().RequestsTo("GET", "/check_op").empty());
}

}  // namespace
}  // namespace e2e
