// The platform's live transfer tasks over the program as a process, with
// live rates written into "zerin:tasks" in the transfer core's own form.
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

// Catches: the lenient flag reader used here ("yes" taken), a false form
// narrowing the list, a refusal without the value, and a bad flag read
// only when the list had rows.
TEST_F(TransferTasksTest, StrictFlags) {
  for (const char* on : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ids(std::string("active=") + on), (Names{"t1", "t3"})) << on;
  }
  for (const char* off : {"0", "f", "F", "FALSE", "false", "False", ""}) {
    EXPECT_EQ(ids(std::string("active=") + off), (Names{"t1", "t2", "t3", "t4"})) << off;
  }
  struct Row {
    const char* query;
    const char* value;
  };
  const Row refused[] = {{"active=yes", "yes"},
                         {"active=y", "y"},
                         {"active=TRUE%20", "TRUE "},
                         {"with_extra=on", "on"},
                         {"with_mb=abc", "abc"},
                         {"with_rt=2", "2"},
                         {"file=nothing&with_mb=maybe", "maybe"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.query);
    Answer a = Get(kTasks + "?" + r.query);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body,
              (json{{"errno", 107},
                    {"errmsg", std::string("strconv.ParseBool: parsing \"") + r.value + "\": invalid syntax"}}));
  }
  EXPECT_EQ(ids("with_mb=true"), (Names{"t1", "t2", "t3", "t4"}));
}

// Catches: the live rate read from another member or under another field,
// a rate shown without "with_rt", a gone record failing the list, and
// narrowing or paging that is not applied.
TEST_F(TransferTasksTest, RatesExtrasAndNarrowing) {
  Answer plain = Get(kTasks);
  ASSERT_EQ(plain.status, 200) << plain.text;
  EXPECT_EQ(plain.body["total"], 4);
  for (const auto& t : plain.body["tasks"]) {
    EXPECT_EQ(t["rt_bitrate"], 0);
    EXPECT_EQ(t["user"], nullptr);
    EXPECT_EQ(t["file"], nullptr);
    EXPECT_EQ(t["start_at"], -62135596800);
  }
  Answer rt = Get(kTasks + "?with_rt=1&with_extra=1");
  ASSERT_EQ(rt.status, 200) << rt.text;
  std::map<std::string, json> by_id;
  for (const auto& t : rt.body["tasks"]) by_id[t["id"]] = t;
  EXPECT_EQ(by_id["t1"]["rt_bitrate"], 2000000);
  EXPECT_EQ(by_id["t1"]["max_bitrate"], 0) << "the row's own member, not the live record's";
  EXPECT_EQ(by_id["t2"]["rt_bitrate"], 0);
  EXPECT_EQ(by_id["t1"]["user"]["username"], "ann");
  EXPECT_EQ(by_id["t1"]["file"]["name"], "b.txt");
  EXPECT_EQ(by_id["t1"]["file"]["package"], nullptr);
  EXPECT_EQ(by_id["t1"]["package"]["title"], "苹果");
  EXPECT_EQ(by_id["t1"]["workspace"]["name"], "Alpha");
  EXPECT_EQ(by_id["t3"]["file"], nullptr);
  EXPECT_EQ(by_id["t4"]["user"], nullptr);
  EXPECT_NE(Output().find("[GetTransferTasks] get file by id error = not found"), std::string::npos);

  EXPECT_EQ(ids("op=d"), (Names{"t2", "t3"}));
  EXPECT_EQ(ids("user=u1"), (Names{"t1"}));
  EXPECT_EQ(ids("file=f1&op=u"), (Names{"t1"}));
  Answer bad_op = Get(kTasks + "?op=x");
  EXPECT_EQ(bad_op.body, (json{{"errno", 107}, {"errmsg", "<Error(http:400 code:107 reason:unknown op)>"}}));
  Answer none = Get(kTasks + "?user=nobody");
  EXPECT_EQ(none.body, (json{{"total", 0}, {"tasks", json::array()}}));

  // Pages are stable and together give every task once.
  Answer first = Get(kTasks + "?page_no=1&page_size=2");
  EXPECT_EQ(first.body["total"], 4);
  EXPECT_EQ(Ids(first.body["tasks"], "/id"), Ids(Get(kTasks + "?page_no=1&page_size=2").body["tasks"], "/id"));
  Names all = Ids(first.body["tasks"], "/id");
  for (const auto& id : Ids(Get(kTasks + "?page_no=2&page_size=2").body["tasks"], "/id")) all.push_back(id);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (Names{"t1", "t2", "t3", "t4"}));
}

}  // namespace
}  // namespace admin::testing
