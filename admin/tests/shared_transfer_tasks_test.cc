// The live-task list both back ends share, once over each program as a
// process on the package world with tasks of company c1 only: the strict
// flags, the narrowing and paging, and the live rate with the extras.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/back_end.h"
#include "admin/tests/package_world.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;
namespace rows = infras::repos::rows;

// Tasks of c1's workspace w1 (operation 1 uploads, 2 downloads; state 1
// runs): t1 u1 f1 up running, with a live record; t2 u2 f1 down in state
// 2; t3 u2 down running on a file that is gone; t4 of a removed user, up
// in state 0.
class SharedTransferTasksTest : public BackEndTest {
 protected:
  void SetUp() override {
    BackEndTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = zerin();
    SeedPackageWorld(z);
    rows::Task(z, "t1", "u1", "f1", "p1", "w1", 1, 1, 1700005000);
    rows::Task(z, "t2", "u2", "f1", "p1", "w1", 2, 2, 1700005100);
    rows::Task(z, "t3", "u2", "fgone", "p1", "w1", 2, 1, 1700005200);
    rows::Task(z, "t4", "ugone", "f2", "p1", "w1", 1, 0, 1700005300);
    PutLiveRecord("t1", 2000000);
    StartSignedIn("c1");
  }
  static std::string tasks(const std::string& query = "") {
    return "/zerin/transfer_tasks" + (query.empty() ? "" : "?" + query);
  }
  // The page's ids in the answer's order.
  Names page(const std::string& query) {
    auto r = Send("GET", tasks(query));
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    Names out;
    const json body = Body(r);
    for (const auto& t : body["tasks"]) out.push_back(t.value("id", ""));
    return out;
  }
  Names ids(const std::string& query) {
    Names out = page(query);
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Catches: the lenient flag reader used here ("yes" taken), a false form
// narrowing the list, a refusal without the value, and a bad flag read
// only when the list had rows or after the tasks were read.
TEST_P(SharedTransferTasksTest, StrictFlags) {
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
  const Row refused[] = {{"active=yes", "yes"},   {"active=y", "y"},      {"active=TRUE%20", "TRUE "},
                         {"with_extra=on", "on"}, {"with_mb=abc", "abc"}, {"with_mb=maybe", "maybe"},
                         {"with_rt=2", "2"},      {"with_rt=yes", "yes"}, {"file=nothing&with_mb=maybe", "maybe"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.query);
    auto a = Send("GET", tasks(r.query));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(Body(a), Err(107, std::string("strconv.ParseBool: parsing \"") + r.value + "\": invalid syntax"));
  }
  EXPECT_EQ(ids("with_mb=true"), (Names{"t1", "t2", "t3", "t4"}));
}

// Catches: narrowing by operation, user or file not applied, an unknown
// operation answered with another text, no rows answered otherwise than
// an empty list, and pages that are unstable, miscounted or leave a task
// out.
TEST_P(SharedTransferTasksTest, NarrowingAndPaging) {
  EXPECT_EQ(ids("op=d"), (Names{"t2", "t3"}));
  EXPECT_EQ(ids("user=u1"), (Names{"t1"}));
  EXPECT_EQ(ids("file=f1"), (Names{"t1", "t2"}));
  EXPECT_EQ(ids("file=f1&op=u"), (Names{"t1"}));
  auto bad_op = Send("GET", tasks("op=x"));
  EXPECT_EQ(bad_op.status, 400);
  EXPECT_EQ(Body(bad_op), Err(107, "<Error(http:400 code:107 reason:unknown op)>"));
  EXPECT_EQ(Body(Send("GET", tasks("user=nobody"))), (json{{"total", 0}, {"tasks", json::array()}}));

  auto first = Send("GET", tasks("page_no=1&page_size=2"));
  EXPECT_EQ(Body(first)["total"], 4);
  EXPECT_EQ(page("page_no=1&page_size=2"), page("page_no=1&page_size=2"));
  Names all = page("page_no=1&page_size=2");
  for (const auto& id : page("page_no=2&page_size=2")) all.push_back(id);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (Names{"t1", "t2", "t3", "t4"}));
  auto last = Send("GET", tasks("page_no=2&page_size=3"));
  EXPECT_EQ(Body(last)["total"], 4);
  EXPECT_EQ(Body(last)["tasks"].size(), 1u);
}

// Catches: the live rate read from another member of the live record or
// shown without "with_rt", extras shown without "with_extra", a gone user
// or file failing the list, and the joined rows' members taking the
// task's place.
TEST_P(SharedTransferTasksTest, RatesAndExtras) {
  auto plain = Send("GET", tasks());
  ASSERT_EQ(plain.status, 200) << plain.body;
  const json plain_body = Body(plain);
  EXPECT_EQ(plain_body["total"], 4);
  for (const auto& t : plain_body["tasks"]) {
    EXPECT_EQ(t["rt_bitrate"], 0);
    EXPECT_EQ(t["user"], nullptr);
    EXPECT_EQ(t["file"], nullptr);
    EXPECT_EQ(t["start_at"], -62135596800);
  }
  auto rt = Send("GET", tasks("with_rt=1&with_extra=1"));
  ASSERT_EQ(rt.status, 200) << rt.body;
  std::map<std::string, json> by_id;
  const json rt_body = Body(rt);
  for (const auto& t : rt_body["tasks"]) by_id[t["id"]] = t;
  EXPECT_EQ(by_id["t1"]["rt_bitrate"], 2000000);
  EXPECT_EQ(by_id["t1"]["max_bitrate"], 0) << "the row's own member, not the live record's";
  EXPECT_EQ(by_id["t1"]["min_bitrate"], 0) << "the row's own member, not the live record's";
  EXPECT_EQ(by_id["t2"]["rt_bitrate"], 0);
  EXPECT_EQ(by_id["t1"]["create_at"], 1700005000);
  EXPECT_EQ(by_id["t1"]["project_id"], "w1");
  EXPECT_EQ(by_id["t1"]["user"]["username"], "ann");
  EXPECT_EQ(by_id["t1"]["file"]["name"], "b.txt");
  EXPECT_EQ(by_id["t1"]["file"]["package"], nullptr);
  EXPECT_EQ(by_id["t1"]["package"]["title"], "苹果");
  EXPECT_EQ(by_id["t1"]["workspace"]["name"], "Alpha");
  EXPECT_EQ(by_id["t3"]["file"], nullptr);
  EXPECT_EQ(by_id["t4"]["user"], nullptr);
  EXPECT_EQ(by_id["t4"]["start_at"], -62135596800);
  EXPECT_NE(Output().find("[GetTransferTasks] get file by id error = not found"), std::string::npos) << Output();
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, SharedTransferTasksTest, ::testing::Values(&kPlatformBackEnd, &kCompanyBackEnd),
                         BackEndName);

}  // namespace
}  // namespace admin::testing
