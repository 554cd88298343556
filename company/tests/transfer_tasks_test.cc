// The company's live transfer tasks over the company program as a process,
// with live rates written into "zerin:tasks" in the transfer core's form:
// the caller's company's tasks only, in the company's views. What both
// back ends share is tested once in admin/tests/shared_transfer_tasks_test.cc.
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

// Catches: another company's task listed through "user" or "file" (t5 is
// u1's task on c1's file id in c2's workspace), or counted. The flags,
// narrowing, paging, rates and extras both back ends share are tested
// once in admin/tests/shared_transfer_tasks_test.cc.
TEST_F(CompanyTasksTest, ScopeOfTheList) {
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
  Answer page = Get(kTasks + "?page_no=2&page_size=2");
  EXPECT_EQ(page.body["total"], 3);
  EXPECT_EQ(page.body["tasks"].size(), 1u);
}

// Catches: the platform's user view (with its security group) in the
// company's extras, and the rate of another company's task (t5, no live
// record) given to the caller's.
TEST_F(CompanyTasksTest, TheCompanysViews) {
  std::map<std::string, json> rt;
  const Answer a = Get(kTasks + "?with_rt=1&with_extra=1");
  for (const auto& t : a.body["tasks"]) rt[t["id"]] = t;
  EXPECT_EQ(rt["t1"]["rt_bitrate"], 800);
  EXPECT_EQ(rt["t1"]["user"]["username"], "ann");
  EXPECT_FALSE(rt["t1"]["user"].contains("security_group")) << "the company's user view";
  EXPECT_EQ(rt.count("t5"), 0u);
}

}  // namespace
}  // namespace company::testing
