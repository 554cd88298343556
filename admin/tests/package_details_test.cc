// The platform's views of one package, a package's files and one file,
// over the program as a process: which failures are fatal and which only
// leave a part out, the implied file jobs and the refusals' texts.
#include <gtest/gtest.h>

#include "admin/tests/admin_calls.h"
#include "admin/tests/package_world.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using nlohmann::json;
namespace rows = infras::repos::rows;

const std::string kV1 = "/admin/api/v1/zerin";

class PackageDetailsTest : public PackageWorldTest {
 protected:
  void SetUp() override {
    PackageWorldTest::SetUp();
    if (HasFatalFailure()) return;
    auto& zerin = db(testing_util::AdminDb::kZerin);
    // p7: a package whose sender's user is gone; f9: a file whose package is gone.
    rows::Package(zerin, {.id = "p7", .workspace = "w1", .create_at = 1700000700});
    rows::PackageJob(zerin, {.id = "j7", .package = "p7", .user = "ugone", .operation = 1});
    rows::File(zerin, "f9", "pgone", "w1", "lost.txt");
    rows::File(zerin, "f8", "p6", "wgone", "homeless.txt");
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
  }
};

// Catches: a failure of the table answered with another status, code or
// text, a non-fatal lookup failing the request, or a fatal one passed over.
// (The refusals both back ends share are tested once in
// shared_packages_test.cc.)
TEST_F(PackageDetailsTest, FailureTable) {
  struct Row {
    std::string path;
    int status;
    int64_t code;
    const char* errmsg;
  };
  const std::string unknown_op = "<Error(http:400 code:107 reason:unknown op)>";
  const Row rows[] = {
      {"/packages/nope/files", 404, 108, "not found"},
      {"/packages/p1?with_state=1&user=u1", 400, 107, "state should be with userid and operation"},
      {"/packages/p1?with_state=1&op=u", 400, 107, "state should be with userid and operation"},
      {"/packages/p1/files?op=d", 400, 107, "op should be with user id"},
      {"/packages/p1/files?op=x&user=u1", 400, 107, "unknown op"},
      {"/packages/p1/files?order_by=size%3Bdrop", 400, 107, "invalid param"},
      {"/packages/p1/files?page_size=2", 400, 107, "<Error(http:400 code:107 reason:invalid pagination params)>"},
      {"/packages/p1/files?with_state=1&user=u1", 400, 107, "state should be with userid and operation"},
      {"/files/f1?with_state=1&user=u1&op=x", 400, 107, unknown_op.c_str()},
      {"/files/f9?with_pkg=1", 404, 108, "not found"},
      {"/files/f9?with_sender=1", 500, 100, "not found"},
      // Not fatal: a gone workspace, a gone package without with_pkg (and no
      // upload job, tested on both back ends in shared_packages_test.cc).
      {"/packages/p6?with_ws=1", 200, 0, ""},
      {"/packages/p6/files?with_ws=1", 200, 0, ""},
      {"/files/f9", 200, 0, ""},
      {"/files/f8?with_ws=1", 200, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    Answer a = Get(kV1 + r.path);
    ASSERT_EQ(a.status, r.status) << a.text;
    if (r.status == 200) continue;
    EXPECT_EQ(a.body, (json{{"errno", r.code}, {"errmsg", r.errmsg}}));
  }
  EXPECT_EQ(Get(kV1 + "/packages/p6?with_ws=1").body["package"]["workspace"], nullptr);
  EXPECT_EQ(Get(kV1 + "/files/f8?with_ws=1").body["file"]["workspace"], nullptr);
}

// Catches: a receiver missing under a file he has not started, an implied
// job with stored-looking members, the sender's sums or user missing.
TEST_F(PackageDetailsTest, EveryReceiverUnderEveryFile) {
  Answer a = Get(kV1 + "/packages/p1/files?with_sender=1&with_receivers=1&with_pkg=1&with_ws=1&order_by=name");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["total"], 3);
  const json& files = a.body["files"];
  ASSERT_EQ(Ids(files, "/file/id"), (std::vector<std::string>{"f3", "f1", "f2"}));  // a, b, c
  for (const auto& f : files) {
    SCOPED_TRACE(f["file"]["id"].dump());
    EXPECT_EQ(f["file"]["package"]["id"], "p1");
    EXPECT_EQ(f["file"]["workspace"]["name"], "Alpha");
    EXPECT_EQ(f["sender"]["user_id"], "u1");
    EXPECT_EQ(f["sender"]["user"]["username"], "ann");
    ASSERT_EQ(f["receivers"].size(), 2u);
    EXPECT_EQ(f["receivers"][0]["user_id"], "u2");
    EXPECT_EQ(f["receivers"][1]["user_id"], "u3");
    EXPECT_EQ(f["receivers"][1]["user"]["username"], "cid");
  }
  // f3 is not started by anyone: made jobs.
  const json& implied = files[0]["receivers"][1];
  EXPECT_EQ(implied["id"], "");
  EXPECT_EQ(implied["state"], 0);
  EXPECT_EQ(implied["finished_size"], 0);
  EXPECT_EQ(implied["operation"], 2);
  EXPECT_EQ(implied["package_id"], "p1");
  EXPECT_EQ(implied["file_id"], "f3");
  EXPECT_EQ(implied["create_at"], -62135596800);
  EXPECT_EQ(implied["start_at"], 0);
  EXPECT_EQ(files[0]["sender"]["id"], "");
  EXPECT_EQ(files[1]["sender"]["id"], "fj1");
  EXPECT_EQ(files[1]["receivers"][0]["id"], "fj2");
  EXPECT_EQ(files[1]["receivers"][0]["finished_size"], 70);

  Answer desc = Get(kV1 + "/packages/p1/files?order_by=-name&page_no=1&page_size=2");
  EXPECT_EQ(Ids(desc.body["files"], "/file/id"), (std::vector<std::string>{"f2", "f1"}));
  EXPECT_EQ(desc.body["total"], 3);
  Answer mine = Get(kV1 + "/packages/p1/files?user=u2&op=d&with_state=1");
  EXPECT_EQ(Ids(mine.body["files"], "/file/id"), (std::vector<std::string>{"f1"}));
  EXPECT_EQ(mine.body["files"][0]["job"]["id"], "fj2");
  Answer none = Get(kV1 + "/packages/p2/files");
  EXPECT_EQ(none.body, (json{{"total", 0}, {"files", json::array()}}));

  Answer pkg = Get(kV1 + "/packages/p1?with_ws=1&with_sender=1&with_receivers=1&with_receiver=1");
  ASSERT_EQ(pkg.status, 200) << pkg.text;
  EXPECT_EQ(pkg.body["package"]["workspace"]["company"]["name"], "Acme");
  EXPECT_EQ(pkg.body["package"]["deletion"], nullptr);
  EXPECT_EQ(pkg.body["sender"]["finished_size"], 150);
  EXPECT_EQ(pkg.body["receivers"][0]["finished_size"], 70);
  EXPECT_EQ(pkg.body["receivers"].size(), 2u);
  EXPECT_FALSE(pkg.body.contains("job"));
  Answer job = Get(kV1 + "/packages/p1?with_state=1&user=u3&op=d");
  EXPECT_EQ(job.body["job"]["id"], "j3");
  EXPECT_EQ(job.body["job"]["user"]["username"], "cid");

  // One file: a user with a package job but no file job gets the made one.
  Answer f3 = Get(kV1 + "/files/f3?with_state=1&user=u3&op=d&with_sender=1&with_receivers=1&with_pkg=1");
  ASSERT_EQ(f3.status, 200) << f3.text;
  EXPECT_EQ(f3.body["job"]["id"], "");
  EXPECT_EQ(f3.body["job"]["user_id"], "u3");
  EXPECT_EQ(f3.body["job"]["user"]["username"], "cid");
  EXPECT_EQ(f3.body["receivers"].size(), 2u);
  EXPECT_EQ(f3.body["sender"]["user_id"], "u1");
  EXPECT_EQ(f3.body["file"]["package"]["title"], "苹果");
  Answer f1 = Get(kV1 + "/files/f1?with_state=1&user=u2&op=d");
  EXPECT_EQ(f1.body["job"]["id"], "fj2");
}

}  // namespace
}  // namespace admin::testing
