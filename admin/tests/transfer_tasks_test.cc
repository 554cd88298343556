// The platform's live transfer tasks over the program as a process, with
// live rates written into "zerin:tasks" in the transfer core's own form:
// the tasks of every company. What both back ends share is tested once in
// shared_transfer_tasks_test.cc.
#include <gtest/gtest.h>

#include "admin/tests/admin_calls.h"
#include "admin/tests/package_world.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;
namespace rows = infras::repos::rows;

const std::string kTasks = "/admin/api/v1/zerin/transfer_tasks";

class TransferTasksTest : public PackageWorldTest {
 protected:
  void SetUp() override {
    PackageWorldTest::SetUp();
    if (HasFatalFailure()) return;
    auto& zerin = db(testing_util::AdminDb::kZerin);
    rows::Task(zerin, "t1", "u1", "f1", "p1", "w1", 1, 1);
    rows::Task(zerin, "t2", "u2", "f1", "p1", "w1", 2, 2);
    rows::Task(zerin, "t3", "u3", "fgone", "p3", "w2", 2, 1);
    rows::Task(zerin, "t4", "ugone", "f2", "p1", "w1", 1, 0);
    PutLiveRecord("t1", 2000000);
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

// Catches: the platform's list narrowed to one company: another
// company's task (t3, of c2's workspace w2, on a file that is gone) is
// listed, counted and narrowed like the rest. The flags, narrowing,
// paging, rates and extras both back ends share are tested once in
// shared_transfer_tasks_test.cc.
TEST_F(TransferTasksTest, EveryCompanysTasks) {
  Answer plain = Get(kTasks);
  ASSERT_EQ(plain.status, 200) << plain.text;
  EXPECT_EQ(plain.body["total"], 4);
  EXPECT_EQ(ids(""), (Names{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(ids("op=d"), (Names{"t2", "t3"}));
  EXPECT_EQ(ids("active=1"), (Names{"t1", "t3"}));
  Answer rt = Get(kTasks + "?with_rt=1&with_extra=1");
  ASSERT_EQ(rt.status, 200) << rt.text;
  std::map<std::string, json> by_id;
  for (const auto& t : rt.body["tasks"]) by_id[t["id"]] = t;
  EXPECT_EQ(by_id["t1"]["rt_bitrate"], 2000000);
  EXPECT_EQ(by_id["t3"]["file"], nullptr);
}

}  // namespace
}  // namespace admin::testing
