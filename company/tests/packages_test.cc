// The company's packages and files over the company program as a process:
// every list and view holds the caller's company only, and deletions reach
// a stand-in transfer service exactly as bound.
#include <gtest/gtest.h>

#include "company/tests/company_calls.h"
#include "testing/fake_http_server.h"

namespace company::testing {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;
namespace rows = infras::repos::rows;

const std::string kPackagesV1 = "/zerin_admin/api/v1/zerin";

class CompanyPackagesTest : public CompanySignedInTest {
 protected:
  void SetUp() override {
    CompanySignedInTest::SetUp();
    if (HasFatalFailure()) return;
    auto& zerin = db(testing_util::AdminDb::kZerin);
    // More deleted packages of c1, and u1 with both jobs on p1.
    rows::Package(zerin, {.id = "p10",
                          .workspace = "w1",
                          .title = "b",
                          .deleted = true,
                          .size = 5,
                          .create_at = 1700001000,
                          .deleted_at = 1700002000});
    rows::Package(zerin, {.id = "p11",
                          .workspace = "w1",
                          .title = "a",
                          .deleted = true,
                          .size = 50,
                          .create_at = 1700001100,
                          .deleted_at = 1700002100});
    rows::Package(zerin, {.id = "p12",
                          .workspace = "w1",
                          .title = "'q",
                          .deleted = true,
                          .size = 1,
                          .create_at = 1700001200,
                          .deleted_at = 1700002200});
    rows::Sql(zerin, "UPDATE `package` SET `deleted_by` = 'admin' WHERE `id` = 'p10'");
    rows::Sql(zerin, "UPDATE `package` SET `deleted_by` = 'u2' WHERE `id` = 'p11'");
    rows::Sql(zerin, "UPDATE `package` SET `deleted_by` = 'ugone' WHERE `id` = 'p12'");
    rows::PackageJob(zerin, {.id = "j8", .package = "p1", .user = "u1", .operation = 2});
    // p7: a package of c1 whose sender's user is gone.
    rows::Package(zerin, {.id = "p7", .workspace = "w1", .create_at = 1700000700});
    rows::PackageJob(zerin, {.id = "j7", .package = "p7", .user = "ugone", .operation = 1});
    ASSERT_TRUE(transfer_.Start().ok());
    WriteProfile(ProfileText("[rpc]\ntransfer_url = " + transfer_.BaseUrl() + "\n"));
    ASSERT_TRUE(Start()) << Output();
  }
  Names ids(const std::string& query, int64_t* total = nullptr) {
    Answer a = Get(kPackagesV1 + "/packages?" + query);
    EXPECT_EQ(a.status, 200) << query << ": " << a.text;
    if (total) *total = a.body.value("total", int64_t{-1});
    return Ids(a.body["packages"], "/package/id");
  }

  testing_util::FakeHttpServer transfer_;
};

// Catches: another company's package listed through any parameter (the
// filter's OR group leaving the company condition), a flag read strictly,
// the sort-key fall-back, and another company's workspace told from a
// missing one. (The refusals both back ends share are tested once in
// admin/tests/shared_packages_test.cc.)
TEST_F(CompanyPackagesTest, ListTable) {
  struct Row {
    const char* query;
    Names ids;
    int64_t total = -1;  // -1: the number of ids
  };
  const Names all = {"p1", "p2", "p7", "p10", "p11", "p12"};  // oldest first
  const Row rows[] = {
      {"", all},
      {"order_by=size%3Bdrop", all},
      {"order_by=-create_at", {"p12", "p11", "p10", "p7", "p2", "p1"}},
      {"order_by=title", {"p12", "p11", "p10", "p7", "p1", "p2"}},  // 'q, a, b, p7, 苹果, 香蕉
      {"order_by=-size", {"p11", "p1", "p2", "p10", "p12", "p7"}},
      {"filter=%25", all},
      {"filter=_", all},
      {"filter='", {"p12"}},
      {"filter=Bolt", {}},           // the other company's name
      {"filter=%E5%95%8A", {}},      // the other company's package title
      {"filter=p3", {}},             // the other company's package id
      {"user=u3", {"p1"}},           // u3 receives p1; his upload of p3 is c2's
      {"user=u1", {"p1", "p1"}, 2},  // both jobs on p1: listed and counted twice
      {"user=u1&op=d", {"p1"}},
      {"del=0", {"p1", "p7"}},
      {"del=no", {"p1", "p7"}},
      {"del=false", {"p1", "p7"}},
      {"del=YES", {"p2", "p10", "p11", "p12"}},
      {"page_no=2&page_size=4", {"p11", "p12"}, 6},
      {"page_no=9&page_size=4", {}, 6},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    int64_t total = 0;
    EXPECT_EQ(ids(r.query, &total), r.ids);
    EXPECT_EQ(total, r.total < 0 ? static_cast<int64_t>(r.ids.size()) : r.total);
  }
  struct Refusal {
    const char* query;
    int status;
    int64_t code;
    const char* errmsg;
  };
  const Refusal refused[] = {
      // The other company's workspace answers as a missing one
      // ("ws=nowhere", tested on both back ends in shared_packages_test.cc):
      // its id cannot be told from one that exists nowhere.
      {"ws=w2", 500, 300, "Workspace not exist"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.query);
    Answer a = Get(kPackagesV1 + "/packages?" + r.query);
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.body, (json{{"errno", r.code}, {"errmsg", r.errmsg}}));
  }
  // Flags: Y, 1 and TRUE on; on and 2 off.
  for (const char* on : {"Y", "1", "TRUE"}) {
    Answer a = Get(kPackagesV1 + "/packages?with_ws=" + on);
    EXPECT_EQ(a.body["packages"][0]["package"]["workspace"]["name"], "Alpha") << on;
    EXPECT_FALSE(a.body["packages"][0]["package"]["workspace"].contains("creater")) << "the company's view";
  }
  for (const char* off : {"on", "2"}) {
    EXPECT_EQ(Get(kPackagesV1 + "/packages?with_ws=" + off).body["packages"][0]["package"]["workspace"], nullptr)
        << off;
  }
}

// Catches: sums over the wrong jobs, a sender made up for a package without
// one, and deletion facts wrong or failing the list for a removed user.
TEST_F(CompanyPackagesTest, ExpansionsAndDeletionFacts) {
  Answer a = Get(kPackagesV1 + "/packages?with_sender=1&with_receiver=1&with_receivers=1");
  ASSERT_EQ(a.status, 200) << a.text;
  std::map<std::string, json> by_id;
  for (const auto& p : a.body["packages"]) by_id[p["package"]["id"]] = p;
  const json& p1 = by_id["p1"];
  EXPECT_EQ(p1["sender"]["finished_size"], 150);
  EXPECT_EQ(p1["sender"]["user"]["username"], "ann");
  EXPECT_FALSE(p1["sender"]["user"].contains("security_group")) << "the company's user view";
  ASSERT_EQ(p1["receivers"].size(), 3u);
  EXPECT_EQ(p1["receivers"][0]["user_id"], "u2");
  EXPECT_EQ(p1["receivers"][0]["finished_size"], 70);
  EXPECT_EQ(p1["receivers"][1]["finished_size"], 0);
  EXPECT_FALSE(by_id["p2"].contains("sender"));
  EXPECT_FALSE(by_id["p7"].contains("sender")) << "the sender's user is gone";
  EXPECT_EQ(p1["package"]["deletion"], nullptr);
  EXPECT_EQ(p1["package"]["deleted_at"], -62135596800);
  EXPECT_EQ(by_id["p10"]["package"]["deletion"], (json{{"deleted_at", 1700002000},
                                                       {"deleted_by", "admin"},
                                                       {"deleted_by_name", ""},
                                                       {"real_delete_expires", 0},
                                                       {"real_delete_expires_at", 1700002000}}));
  EXPECT_EQ(by_id["p2"]["package"]["deletion"]["deleted_by_name"], "");
  EXPECT_EQ(by_id["p2"]["package"]["deletion"]["deleted_by"], "expires");
  EXPECT_EQ(by_id["p11"]["package"]["deletion"]["deleted_by_name"], "bob");
  EXPECT_EQ(by_id["p12"]["package"]["deletion"]["deleted_by_name"], "");

  Answer state = Get(kPackagesV1 + "/packages?with_state=1&user=u2&op=d");
  ASSERT_EQ(state.status, 200) << state.text;
  for (const auto& p : state.body["packages"]) {
    EXPECT_EQ(p.contains("job"), p["package"]["id"] == "p1") << p["package"]["id"];
  }
}

// Catches: another company's package, or one whose workspace is gone,
// shown or answered otherwise than a missing one, and the company's view
// of one package. (The single view's fatal lookups both back ends share
// are tested once in admin/tests/shared_packages_test.cc.)
TEST_F(CompanyPackagesTest, OnePackage) {
  const json not_found{{"errno", 108}, {"errmsg", "not found"}};
  EXPECT_EQ(Get(kPackagesV1 + "/packages/p3").body, not_found);
  EXPECT_EQ(Get(kPackagesV1 + "/packages/p3").status, 404);
  EXPECT_EQ(Get(kPackagesV1 + "/packages/p6").body, not_found);  // its workspace is gone

  Answer p1 = Get(kPackagesV1 + "/packages/p1?with_ws=1&with_sender=1&with_receivers=1&with_state=1&user=u2&op=d");
  ASSERT_EQ(p1.status, 200) << p1.text;
  EXPECT_EQ(p1.body["package"]["workspace"]["name"], "Alpha");
  EXPECT_FALSE(p1.body["package"]["workspace"].contains("company"));
  EXPECT_EQ(p1.body["sender"]["finished_size"], 150);
  EXPECT_EQ(p1.body["receivers"].size(), 3u);
  EXPECT_EQ(p1.body["job"]["id"], "j2");
}

// Catches: ids not passed on as bound, missing operator headers, a foreign
// package deleted or even sent, a refusal reworded, a dead service answered
// as a refusal.
TEST_F(CompanyPackagesTest, Deletion) {
  const std::string path = "/transfer_private/api/v1/packages";
  transfer_.Answer("DELETE", path, {200, {}, "null"});
  Answer done = As("DELETE", kPackagesV1 + "/packages", json::array({"p1", "no-such", "p2"}));
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.text, "");
  auto sent = transfer_.RequestsTo("DELETE", path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), json::array({"p1", "no-such", "p2"}));
  EXPECT_EQ(sent[0].Header("operator"), "boss");
  EXPECT_EQ(sent[0].Header("company_id"), "c1");

  EXPECT_EQ(As("DELETE", kPackagesV1 + "/packages", json::array()).status, 200);
  sent = transfer_.RequestsTo("DELETE", path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[1].body), json::array());

  Answer foreign = As("DELETE", kPackagesV1 + "/packages", json::array({"p1", "p3"}));
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.body, (json{{"errno", 107}, {"errmsg", "package doesn't belong to the company"}}));
  Answer homeless = As("DELETE", kPackagesV1 + "/packages", json::array({"p6"}));
  EXPECT_EQ(homeless.body, foreign.body);
  EXPECT_EQ(transfer_.RequestsTo("DELETE", path).size(), 2u) << "nothing sent for a refused request";

  const std::string refusal = R"({"errno":299,"errmsg":"The package being transferred is not allowed to be deleted"})";
  transfer_.AnswerOnce("DELETE", path, {500, {}, refusal});
  Answer busy = As("DELETE", kPackagesV1 + "/packages", json::array({"p1"}));
  EXPECT_EQ(busy.status, 500);
  EXPECT_EQ(busy.body, json::parse(refusal));

  Answer bad = As("DELETE", kPackagesV1 + "/packages", json{{"ids", {"p1"}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.value("errmsg", "").find("Unmarshal type error"), std::string::npos) << bad.text;

  transfer_.Stop();
  Answer down = As("DELETE", kPackagesV1 + "/packages", json::array({"p1"}));
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.body.value("errno", 0), 100) << down.text;
}

// Catches: a receiver missing under a file he has not started, the
// default id order, the dropped sort key, and another company's files
// shown. (The sender rule for a package without one and one file's
// refusals are tested on both back ends in
// admin/tests/shared_packages_test.cc.)
TEST_F(CompanyPackagesTest, Files) {
  Answer a = Get(kPackagesV1 + "/packages/p1/files?with_sender=1&with_receivers=1");
  ASSERT_EQ(a.status, 200) << a.text;
  const json& files = a.body["files"];
  ASSERT_EQ(Ids(files, "/file/id"), (Names{"f1", "f2", "f3"}));  // id order by default
  for (const auto& f : files) {
    EXPECT_EQ(f["sender"]["user_id"], "u1");
    ASSERT_EQ(f["receivers"].size(), 3u);
  }
  const json& made = files[2]["receivers"][0];
  EXPECT_EQ(made["id"], "");
  EXPECT_EQ(made["state"], 0);
  EXPECT_EQ(made["finished_size"], 0);
  EXPECT_EQ(made["create_at"], -62135596800);
  EXPECT_EQ(files[0]["receivers"][0]["id"], "fj2");

  EXPECT_EQ(Ids(Get(kPackagesV1 + "/packages/p1/files?order_by=-name").body["files"], "/file/id"),
            (Names{"f2", "f1", "f3"}));
  EXPECT_EQ(Ids(Get(kPackagesV1 + "/packages/p1/files?order_by=x%3By").body["files"], "/file/id"),
            (Names{"f1", "f2", "f3"}));

  const json not_found{{"errno", 108}, {"errmsg", "not found"}};
  rows::File(db(testing_util::AdminDb::kZerin), "f30", "p3", "w2", "theirs.txt");
  EXPECT_EQ(Get(kPackagesV1 + "/packages/p3/files").body, not_found);
  EXPECT_EQ(Get(kPackagesV1 + "/files/f30").body, not_found);

  Answer made_job = Get(kPackagesV1 + "/files/f3?with_state=1&user=u2&op=d&with_ws=1&with_pkg=1");
  ASSERT_EQ(made_job.status, 200) << made_job.text;
  EXPECT_EQ(made_job.body["job"]["id"], "");
  EXPECT_EQ(made_job.body["job"]["package_id"], "p1");
  EXPECT_EQ(made_job.body["file"]["workspace"]["name"], "Alpha");
  EXPECT_EQ(made_job.body["file"]["package"]["id"], "p1");
}

}  // namespace
}  // namespace company::testing
