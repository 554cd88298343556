// The company's live transfer tasks over the company program as a process,
// with live rates written into "zerin:tasks" in the transfer core's form.
#include <gtest/gtest.h>

#include "company/tests/company_calls.h"

namespace company::testing {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;
namespace rows = infras::repos::rows;

const std::string kTasks = "/zerin_admin/api/v1/zerin/transfer_tasks";

class CompanyTasksTest : public CompanySignedInTest {
 protected:
  void SetUp() override {
    CompanySignedInTest::SetUp();
    if (HasFatalFailure()) return;
    auto& zerin = db(testing_util::AdminDb::kZerin);
    rows::Task(zerin, "t1", "u1", "f1", "p1", "w1", 1, 1, 1700005000);
    rows::Task(zerin, "t2", "u2", "f1", "p1", "w1", 2, 2, 1700005100);
    rows::Task(zerin, "t4", "ugone", "f2", "p1", "w1", 2, 1, 1700005200);
    // Another company's tasks, one of them of a c1 user on c1's file id.
    rows::Task(zerin, "t3", "u3", "f3", "p3", "w2", 2, 1);
    rows::Task(zerin, "t5", "u1", "f1", "p3", "w2", 1, 1);
    admin::testing::PutLiveRecord("t1", 800);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
  }
  Names ids(const std::string& query) {
    Answer a = Get(kTasks + "?" + query);
    EXPECT_EQ(a.status, 200) << query << ": " << a.text;
    Names out = Ids(a.body["tasks"], "/id");
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Catches: another company's task listed through "user" or "file", the
// lenient flag reader used, and a bad flag accepted because it is read
// after the tasks.
TEST_F(CompanyTasksTest, ScopeAndStrictFlags) {
  const Names mine = {"t1", "t2", "t4"};
  struct Row {
    const char* query;
    Names ids;
  };
  const Row rows[] = {
      {"", mine},
      {"active=false", mine},
      {"active=True", {"t1", "t4"}},
      {"op=d", {"t2", "t4"}},
      {"user=u1", {"t1"}},
      {"user=u3", {}},
      {"file=f1", {"t1", "t2"}},
      {"file=f3", {}},
      {"with_mb=true", mine},
  };
  for (const auto& r : rows) EXPECT_EQ(ids(r.query), r.ids) << r.query;
  for (const char* bad : {"active=yes", "with_mb=maybe", "with_extra=on", "with_rt=yes"}) {
    SCOPED_TRACE(bad);
    std::string value = std::string(bad).substr(std::string(bad).find('=') + 1);
    Answer a = Get(kTasks + "?" + bad);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body,
              (json{{"errno", 107}, {"errmsg", "strconv.ParseBool: parsing \"" + value + "\": invalid syntax"}}));
  }
  EXPECT_EQ(Get(kTasks + "?op=x").body,
            (json{{"errno", 107}, {"errmsg", "<Error(http:400 code:107 reason:unknown op)>"}}));
  Answer page = Get(kTasks + "?page_no=2&page_size=2");
  EXPECT_EQ(page.body["total"], 3);
  EXPECT_EQ(page.body["tasks"].size(), 1u);
}

// Catches: the rate read from another member or shown without "with_rt",
// a gone user failing the list, and the joined workspace row's id or times
// taking the task's place.
TEST_F(CompanyTasksTest, RatesAndExtras) {
  auto byId = [](const json& tasks) {
    std::map<std::string, json> out;
    for (const auto& t : tasks) out[t["id"]] = t;
    return out;
  };
  auto plain = byId(Get(kTasks).body["tasks"]);
  EXPECT_EQ(plain["t1"]["rt_bitrate"], 0);
  auto rt = byId(Get(kTasks + "?with_rt=1&with_extra=1").body["tasks"]);
  EXPECT_EQ(rt["t1"]["rt_bitrate"], 800);
  EXPECT_EQ(rt["t1"]["min_bitrate"], 0) << "the row's member, not the live record's";
  EXPECT_EQ(rt["t2"]["rt_bitrate"], 0);
  EXPECT_EQ(rt["t1"]["create_at"], 1700005000);
  EXPECT_EQ(rt["t1"]["project_id"], "w1");
  EXPECT_EQ(rt["t1"]["user"]["username"], "ann");
  EXPECT_FALSE(rt["t1"]["user"].contains("security_group")) << "the company's user view";
  EXPECT_EQ(rt["t1"]["workspace"]["name"], "Alpha");
  EXPECT_EQ(rt["t1"]["package"]["title"], "苹果");
  EXPECT_EQ(rt["t1"]["file"]["name"], "b.txt");
  EXPECT_EQ(rt["t4"]["user"], nullptr);
  EXPECT_EQ(rt["t4"]["start_at"], -62135596800);
}

}  // namespace
}  // namespace company::testing
