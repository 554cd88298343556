// Package deletion from the platform through the real transfer program,
// which runs on the admin program's product database and Redis database 7
// (its internal listener is the admin program's transfer_url).
#include <gtest/gtest.h>

#include <regex>

#include "admin/tests/admin_calls.h"
#include "admin/tests/package_world.h"
#include "infras/repos/tests/rows.h"
#include "testing/child_process.h"
#include "testing/env.h"
#include "testing/fake_http_server.h"

namespace admin::testing {
namespace {

using nlohmann::json;
namespace rows = infras::repos::rows;

const std::string kDeleteList = "/admin/api/v1/zerin/packages";

// Two fake HTTP servers stand behind a real transfer process, and the admin program is started
// last because its profile needs the transfer program's port.
class PackageDeleteTest : public PackageWorldTest {
 protected:
  void SetUp() override {
    PackageWorldTest::SetUp();
    if (HasFatalFailure()) return;
    auto& zerin = db(testing_util::AdminDb::kZerin);
    ASSERT_TRUE(manage_.Start().ok());
    ASSERT_TRUE(zone_.Start().ok());
    // Each POST under this prefix gets 200 with an empty JSON object, so calls to the management
    // service succeed without a real one.
    manage_.AnswerPrefix("POST", "/manager_private/api/v1", [](const testing_util::RecordedRequest&) {
      return testing_util::FakeReply{200, {}, "{}"};
    });
    rows::Sql(zerin, "UPDATE `server_config` SET `zerin_manager_code` = 'mc-test', `package_delete_expire` = 7");
    // The zone row carries the fake server's own URL, so `zone_` must already be started when the
    // row is written.
    rows::Sql(zerin, "INSERT INTO `zone` (`id`, `name`, `host`, `secret_key`) VALUES ('z1', 'zone one', '" +
                         zone_.BaseUrl() + "', 'zone-secret')");
    // Must come before the profile is written: `transfer_port_` is 0 until this returns.
    startTransfer();
    // A failed ASSERT inside startTransfer() leaves only that function, so SetUp has to check for
    // it here.
    if (HasFatalFailure()) return;
    WriteProfile(ProfileText("[rpc]\ntransfer_url = http://127.0.0.1:" + std::to_string(transfer_port_) + "\n"));
    ASSERT_TRUE(Start()) << Output();
  }
  void TearDown() override {
    transfer_.reset();
    AdminSignedInTest::TearDown();
  }

  // Runs the transfer program on the same product database as the admin program, so a deletion
  // made by one is visible in the other's rows. Both listeners ask for port 0, which lets the
  // system pick free ports; the internal one is then read back from the program's output.
  void startTransfer() {
    auto m = testing_util::MysqlAddr();
    auto r = testing_util::RedisAddr();
    auto c = config(testing_util::AdminDb::kZerin);
    std::string profile = "[log]\nlevel = 7\n[log.syslog]\n[global]\nmode = saas\n[redis]\nurl = redis://" + r.host +
                          ":" + std::to_string(r.port) + "/7\n[db]\ndriver = mysql\nsource = " + c.user + ":" +
                          c.password + "@tcp(" + m.host + ":" + std::to_string(m.port) + ")/" + c.database +
                          "?charset=utf8mb4\n[rpc]\nuse_manage_rpc = true\nmanage_url = " + manage_.BaseUrl() +
                          "\n[api]\naddr = 127.0.0.1:0\ninternal_addr = 127.0.0.1:0\n";
    transfer_dir_.Write("profile.ini", profile);
    transfer_dir_.Write("work/.keep", "");
    transfer_ = std::make_unique<testing_util::ChildProcess>(
        std::vector<std::string>{TRANSFER_BINARY, "--conf-dir", transfer_dir_.path()}, transfer_dir_.File("work"),
        transfer_dir_.File("transfer.log"));
    ASSERT_TRUE(transfer_->WaitForOutput("internal http listening on", std::chrono::seconds(30)))
        << transfer_->Output();
    std::smatch port;
    // The match results point into this string, so it has to be a named variable that outlives
    // `port`.
    std::string out = transfer_->Output();
    ASSERT_TRUE(std::regex_search(out, port, std::regex("internal http listening on [^\\n]*:([0-9]+)"))) << out;
    transfer_port_ = std::stoi(port[1]);
  }

  int64_t count(const std::string& sql) { return rows::Count(db(testing_util::AdminDb::kZerin), sql); }

  testing_util::FakeHttpServer manage_;
  testing_util::FakeHttpServer zone_;
  testing_util::TempDir transfer_dir_;
  // Held by pointer so that a test can end the process midway; the reset in TearDown then does
  // nothing.
  std::unique_ptr<testing_util::ChildProcess> transfer_;
  int transfer_port_ = 0;
};

// Catches: deletion not reaching the transfer service, made on behalf of
// another operator, a refusal answered with another status or text, a
// refused request that still deletes, an empty list not sent, and an
// unreachable service answered as a refusal.
TEST_F(PackageDeleteTest, ThroughTheTransferService) {
  Answer done = As("DELETE", kDeleteList, json::array({"p1"}));
  ASSERT_EQ(done.status, 200) << done.text << "\n" << transfer_->Output();
  EXPECT_EQ(done.text, "");
  // Deletion is a flag on a row that stays, and `deleted_by` must name the signed-in operator.
  EXPECT_EQ(count("SELECT COUNT(*) FROM `package` WHERE `id` = 'p1' AND `is_deleted` = 1 AND `deleted_by` = 'admin'"),
            1)
      << transfer_->Output();

  // p3 has a running task.
  rows::Task(db(testing_util::AdminDb::kZerin), "t1", "u3", "f1", "p3", "w2", 1, 1);
  // Clears the flag first, so that the zero count after the refusal shows this request deleted
  // nothing.
  rows::Sql(db(testing_util::AdminDb::kZerin), "UPDATE `package` SET `is_deleted` = 0 WHERE `id` = 'p3'");
  Answer busy = As("DELETE", kDeleteList, json::array({"p3"}));
  EXPECT_EQ(busy.status, 500);
  EXPECT_EQ(busy.body,
            (json{{"errno", 299}, {"errmsg", "The package being transferred is not allowed to be deleted"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM `package` WHERE `id` = 'p3' AND `is_deleted` = 1"), 0);

  EXPECT_EQ(As("DELETE", kDeleteList, json::array()).status, 200);
  // An unknown id is no error: it answers 200, as the empty list does.
  EXPECT_EQ(As("DELETE", kDeleteList, json::array({"no-such-package"})).status, 200);

  // An object where the array is expected is refused with 400 and code 107.
  Answer bad = As("DELETE", kDeleteList, json{{"ids", {"p1"}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.value("errno", 0), 107);
  EXPECT_NE(bad.body.value("errmsg", "").find("Unmarshal type error"), std::string::npos) << bad.text;

  transfer_.reset();  // the service is gone
  Answer down = As("DELETE", kDeleteList, json::array({"p4"}));
  // The status is 500 as for the busy package, so only the code tells them apart: 100 here, 299
  // there.
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.body.value("errno", 0), 100) << down.text;
}

}  // namespace
}  // namespace admin::testing
