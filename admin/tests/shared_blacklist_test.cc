// The blacklist edit both back ends share, once over each program as a
// process with the management stand-in: the refusals of the quota and of
// unknown ids, each before any row is written or any user signed out.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/back_end.h"
#include "infras/repos/tests/rows.h"
#include "testing/manager/stand_in.h"

namespace admin::testing {
namespace {

using nlohmann::json;
namespace rows = infras::repos::rows;

// Company c1 with a quota of three: the caller's boss (on the company back
// end) and a1 unlisted, r1 and r2 blacklisted, all of rank 0 but boss.
// With boss counted on both back ends, one place is free.
class SharedBlacklistTest : public BackEndTest {
 protected:
  void SetUp() override {
    BackEndTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = zerin();
    rows::Company(z, "c1", "name-of-c1");
    rows::Sql(z, "UPDATE `company` SET `account_quota` = 3 WHERE `id` = 'c1'");
    for (const char* id : {"a1", "r1", "r2"}) rows::User(z, id, id, "c1");
    for (const char* id : {"r1", "r2"}) rows::Blacklist(z, id);
    if (backEnd().platform) rows::User(z, "boss", "boss", "c1");
    manager_.UseDatabase(&z);
    ASSERT_TRUE(manager_.Start("{}").ok());
    StartSignedIn("c1", "[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n");
  }
  void TearDown() override {
    manager_.Stop();
    BackEndTest::TearDown();
  }
  int64_t Count(const std::string& sql) { return rows::Count(zerin(), sql); }

  manager::StandIn manager_;
};

// Catches: a refusal that leaves a row written, a row deleted or a user
// signed out; removals counted against the quota otherwise than one place
// each (a user named twice counts twice, an addition frees none); an
// unknown id, added or removed, written past or refused with another text.
TEST_P(SharedBlacklistTest, RefusedEditsWriteNothing) {
  struct Row {
    const char* name;
    json body;
    int status;
    std::string answer;  // "": the status alone is checked
  };
  const std::string quota = R"({"errno":252,"errmsg":"company account quota exhausted"})";
  const std::string unknown = R"({"errno":107,"errmsg":"user id zz not found"})";
  const Row cases[] = {
      {"two removals, one place", {{"remove", {"r1", "r2"}}}, 500, quota},
      {"one user twice counts twice", {{"remove", {"r1", "r1"}}}, 500, quota},
      {"an addition frees no place", {{"add", {"a1"}}, {"remove", {"r1", "r1"}}}, 500, quota},
      {"unknown removal", {{"remove", {"zz"}}}, 400, unknown},
      {"unknown removal after an addition", {{"add", {"a1"}}, {"remove", {"zz"}}}, 400, unknown},
      {"unknown addition", {{"add", {"a1", "zz"}}, {"remove", {"r1"}}}, 400, unknown},
      {"not a list", {{"add", "a1"}}, 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Send("PUT", "/zerin/users/blacklist", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM yw_black_list"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM yw_black_list WHERE user_id = 'a1'"), 0);
    EXPECT_TRUE(manager_.RequestsTo("POST", "/kick_out").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, SharedBlacklistTest, ::testing::Values(&kPlatformBackEnd, &kCompanyBackEnd),
                         BackEndName);

}  // namespace
}  // namespace admin::testing
