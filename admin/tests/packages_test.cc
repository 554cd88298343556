// The platform's package list over the program as a process: the query
// table, the expansions and the deletion facts.
#include <gtest/gtest.h>

#include "admin/tests/admin_calls.h"
#include "admin/tests/package_world.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

const std::string kList = "/admin/api/v1/zerin/packages";

class PackagesTest : public PackageWorldTest {
 protected:
  // How often `what` was written to the program's output since `from`.
  size_t count(size_t from, const std::string& what) const {
    size_t n = 0;
    std::string out = Output().substr(from);
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  }
};

// Catches: a query parameter read wrongly (deletion flags, paging, sort
// keys), a refused sort key answered with another text or let through to
// SQL, packages of a gone workspace or company listed, and null for no
// rows. (The refusals both back ends share are tested once in
// shared_packages_test.cc.)
TEST_F(PackagesTest, QueryTable) {
  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();
  struct Row {
    const char* query;
    int status;
    Names ids;           // for 200
    const char* errmsg;  // otherwise
    int64_t total = -1;  // -1: the number of ids
  };
  const Row rows[] = {
      {"", 200, {"p4", "p3", "p2", "p1"}, ""},
      {"order_by=-create_at", 200, {"p4", "p3", "p2", "p1"}, ""},
      {"order_by=create_at", 200, {"p1", "p2", "p3", "p4"}, ""},
      {"order_by=title", 200, {"p4", "p3", "p1", "p2"}, ""},  // zz, 啊, 苹果, 香蕉 in GBK order
      {"order_by=-title", 200, {"p2", "p1", "p3", "p4"}, ""},
      {"order_by=-size", 200, {"p4", "p1", "p3", "p2"}, ""},
      {"order_by=size%3Bdrop", 400, {}, "invalid param"},
      {"del=1", 200, {"p4", "p3", "p2"}, ""},
      {"del=TRUE", 200, {"p4", "p3", "p2"}, ""},
      {"del=yes", 200, {"p4", "p3", "p2"}, ""},
      {"del=y", 200, {"p4", "p3", "p2"}, ""},
      {"del=0", 200, {"p1"}, ""},
      {"del=no", 200, {"p1"}, ""},
      {"del=abc", 200, {"p1"}, ""},
      {"del=", 200, {"p4", "p3", "p2", "p1"}, ""},
      {"user=u1&op=u", 200, {"p1"}, ""},
      {"user=u1&op=d", 200, {"p3"}, ""},
      {"user=u1", 200, {"p3", "p1"}, ""},
      {"ws=w2", 200, {"p4", "p3"}, ""},
      {"filter=Bolt", 200, {"p4", "p3"}, ""},  // the company's name
      {"filter=Alph", 200, {"p2", "p1"}, ""},  // the workspace's name
      {"filter=%E8%8B%B9", 200, {"p1"}, ""},   // part of a title
      {"filter=nothing-like-this", 200, {}, ""},
      {"page_no=2&page_size=2", 200, {"p2", "p1"}, "", 4},
      {"page_no=3&page_size=2", 200, {}, "", 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    Answer a = Get(kList + "?" + r.query);
    ASSERT_EQ(a.status, r.status) << a.text;
    if (r.status != 200) {
      EXPECT_EQ(a.body.value("errno", 0), 107) << a.text;
      EXPECT_EQ(a.body.value("errmsg", ""), r.errmsg);
      continue;
    }
    ASSERT_TRUE(a.body["packages"].is_array()) << a.text;  // [] when empty, never null
    EXPECT_EQ(Ids(a.body["packages"], "/package/id"), r.ids);
    EXPECT_EQ(a.body["total"], r.total < 0 ? static_cast<int64_t>(r.ids.size()) : r.total);
  }
}

// Catches: a workspace or company read per package instead of per request,
// sums taken from the wrong jobs, the state check made before (or without)
// the expansions, the list's flag spelled as the detail's, and deletion
// facts wrong or failing the list for a removed user.
TEST_F(PackagesTest, Expansions) {
  WriteProfile(ProfileText("[db_zerin]\nshow_sql = true\n"));
  ASSERT_TRUE(Start()) << Output();
  ASSERT_TRUE(redis7().Command({"FLUSHDB"}).ok());  // no cached workspace or company yet
  size_t from = Output().size();
  Answer a = Get(kList + "?with_ws=1&with_company=1&with_sender=1&with_receiver=1&with_receivers=1");
  ASSERT_EQ(a.status, 200) << a.text;
  // Two workspaces of two companies, four packages.
  EXPECT_EQ(count(from, "FROM `project`"), 2u) << Output().substr(from);
  EXPECT_EQ(count(from, "FROM `company`"), 2u) << Output().substr(from);

  const json& list = a.body["packages"];
  ASSERT_EQ(Ids(list, "/package/id"), (Names{"p4", "p3", "p2", "p1"}));
  const json& p1 = list[3];
  EXPECT_EQ(p1["package"]["workspace"]["name"], "Alpha");
  EXPECT_EQ(p1["package"]["workspace"]["company"]["name"], "Acme");
  EXPECT_EQ(list[2]["package"]["workspace"], p1["package"]["workspace"]);  // p2 shares w1's view
  EXPECT_EQ(p1["sender"]["user"]["username"], "ann");
  EXPECT_EQ(p1["sender"]["finished_size"], 150);  // f1 100 + f2 50
  ASSERT_EQ(p1["receivers"].size(), 2u);
  EXPECT_EQ(p1["receivers"][0]["user"]["username"], "bob");
  EXPECT_EQ(p1["receivers"][0]["finished_size"], 70);
  EXPECT_EQ(p1["receivers"][1]["user"]["username"], "cid");
  EXPECT_EQ(p1["receivers"][1]["finished_size"], 0);
  EXPECT_FALSE(list[2].contains("sender")) << "p2 has no upload job";
  EXPECT_FALSE(list[2].contains("receivers"));
  EXPECT_EQ(p1["package"]["deletion"], nullptr);
  EXPECT_EQ(p1["package"]["deleted_at"], -62135596800);
  EXPECT_EQ(p1["package"]["downloadable_at"], -62135596800);

  const json& p2 = list[2]["package"];
  EXPECT_EQ(p2["deletion"], (json{{"deleted_at", 1700000500},
                                  {"deleted_by", "expires"},
                                  {"deleted_by_name", ""},
                                  {"real_delete_expires", 0},
                                  {"real_delete_expires_at", 1700000500}}));
  EXPECT_EQ(list[1]["package"]["deletion"]["deleted_by_name"], "bob");
  // Deleted by a user who was removed since: still listed, nameless.
  EXPECT_EQ(list[0]["package"]["deletion"]["deleted_by"], "ugone");
  EXPECT_EQ(list[0]["package"]["deletion"]["deleted_by_name"], "");
  EXPECT_NE(Output().find("[GetPackages] get deleted_by user error = not found"), std::string::npos);

  // The detail's flag name changes nothing here.
  Answer plural = Get(kList + "?with_receivers=1");
  EXPECT_FALSE(plural.body["packages"][3].contains("receivers")) << plural.text;

  // The state needs "user" and "op", checked after the expansions ran.
  from = Output().size();
  Answer no_op = Get(kList + "?with_state=1&user=u1&with_sender=1");
  EXPECT_EQ(no_op.status, 400);
  EXPECT_EQ(no_op.body, (json{{"errno", 107}, {"errmsg", "state should be with userid and operation"}}));
  EXPECT_GT(count(from, "FROM `file_job`"), 0u) << "the sender expansion ran first";

  Answer state = Get(kList + "?with_state=1&user=u1&op=d");
  ASSERT_EQ(state.status, 200) << state.text;
  ASSERT_EQ(Ids(state.body["packages"], "/package/id"), (Names{"p3"}));
  EXPECT_EQ(state.body["packages"][0]["job"]["id"], "j5");
  EXPECT_EQ(state.body["packages"][0]["job"]["user"]["username"], "ann");
}

}  // namespace
}  // namespace admin::testing
