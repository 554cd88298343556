// The company-scoping sweep: two companies with users, blacklist entries,
// workspaces with members, security groups, packages, files and jobs. The
// main administrator of company A calls every company route, naming B's
// ids wherever a route takes an id, a user, a workspace or a group. Every
// answer is a refusal or lists A's rows only; afterwards B's rows are
// unchanged, and neither the management service nor the transfer service
// heard of B. Every B id holds "b0b0", so one search finds any leak.
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"
#include "testing/fake_http_server.h"
#include "testing/manager/stand_in.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

// Seeds one product database with matching records for two companies, starts the company program
// against two recording fakes, and sends it a table of HTTP requests as user "uamain". SetUp must
// fill the rows and start both fakes before the program, whose profile carries their addresses.
// The test then works in three steps: bRows() takes a snapshot, the loop sends the calls in table
// order, and a second snapshot is compared with the first. The marker below ties the parts
// together, being searched for in database rows, in 200 answers and in the requests the fakes
// recorded.
constexpr char kB[] = "b0b0";

class CompanyScopingSweep : public CompanyProcessTest {
 protected:
  void SetUp() override {
    CompanyProcessTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the
    // seeding would go on with no working database behind it.
    if (HasFatalFailure()) return;
    platform::db::Db& zerin = db(testing_util::AdminDb::kZerin);
    rows::Company(zerin, "ca", "Acme");
    rows::Company(zerin, "cb0b0", "Bolt b0b0");
    // There is no WHERE clause, so both companies get the same expiry date and quota, and a
    // difference between their answers cannot come from these columns.
    rows::Sql(zerin, "UPDATE company SET expired_at = '2099-01-01 00:00:00', account_quota = 50");
    rows::Zone(zerin, "za", "zone A", 0);
    rows::BindZone(zerin, "ca", "za", 1700000000);
    rows::Zone(zerin, "zb0b0", "zone b0b0", 0);
    rows::BindZone(zerin, "cb0b0", "zb0b0", 1700000000);
    rows::Group(zerin, "ga", "group A", "ca");
    rows::Rule(zerin, "ga", "10.0.0.0/8");
    rows::Group(zerin, "gb0b0", "group b0b0", "cb0b0");
    rows::Rule(zerin, "gb0b0", "192.168.0.0/16");
    // The last argument is the company role. This user signs every call of the sweep, and
    // "ub0b0main" is the counterpart in the other company.
    rows::User(zerin, "uamain", "amain", "ca", "", 3);
    rows::User(zerin, "ua1", "aone", "ca", "ga", 0);
    rows::User(zerin, "ub0b0main", "bmain_b0b0", "cb0b0", "", 3);
    rows::User(zerin, "ub0b0u", "buser_b0b0", "cb0b0", "gb0b0", 0);
    rows::User(zerin, "ub0b0bl", "blisted_b0b0", "cb0b0", "", 0);
    // Only "ub0b0bl" is on the blacklist. The sweep asks to remove this user and to add "ub0b0u",
    // so a wrongly allowed removal shows as a lost row and a wrongly allowed addition as a new
    // one.
    rows::Blacklist(zerin, "ub0b0bl");
    rows::Workspace(zerin, "wa", "space A", "ca");
    rows::Member(zerin, "ma", "wa", "ua1", 1);
    rows::Workspace(zerin, "wb0b0", "space b0b0", "cb0b0");
    rows::Member(zerin, "mb0b0", "wb0b0", "ub0b0u", 1);
    // Each workspace gets a creator and a zone of its own company, so the later PUT on "wa" that
    // names "ub0b0main" and "zb0b0" has real values to overwrite.
    rows::Sql(zerin, "UPDATE project SET creater = 'uamain', zone_id = 'za' WHERE id = 'wa'");
    rows::Sql(zerin, "UPDATE project SET creater = 'ub0b0main', zone_id = 'zb0b0' WHERE id = 'wb0b0'");
    rows::Package(zerin, {.id = "pa", .workspace = "wa", .title = "package A"});
    rows::Package(zerin, {.id = "pb0b0", .workspace = "wb0b0", .title = "package b0b0"});
    rows::PackageJob(zerin, {.id = "ja", .package = "pa", .user = "ua1", .operation = 1, .state = 100});
    rows::PackageJob(zerin, {.id = "jb0b0", .package = "pb0b0", .user = "ub0b0u", .operation = 1, .state = 100});
    rows::File(zerin, "fa", "pa", "wa", "a.bin");
    rows::File(zerin, "fb0b0", "pb0b0", "wb0b0", "b0b0.bin");
    rows::FileJob(zerin, "fja", "fa", "pa", "ua1", 1);
    rows::FileJob(zerin, "fjb0b0", "fb0b0", "pb0b0", "ub0b0u", 1);
    rows::Task(zerin, "ta", "ua1", "fa", "pa", "wa", 1, 1);
    rows::Task(zerin, "tb0b0", "ub0b0u", "fb0b0", "pb0b0", "wb0b0", 1, 1);

    // Both fakes start before the profile is written, because the profile holds their addresses
    // and the program is started with it.
    ASSERT_TRUE(manager_.Start(R"({"users": [], "projects": [], "zones": []})").ok());
    ASSERT_TRUE(transfer_.Start().ok());
    WriteProfile(
        ProfileText("[rpc]\nmanager_url = " + manager_.BaseUrl() + "\ntransfer_url = " + transfer_.BaseUrl() + "\n"));
    ASSERT_TRUE(Start()) << Output();
  }

  // Every row of every table of the product database that names a B id,
  // as "table: cells".
  std::multiset<std::string> bRows() {
    platform::db::Db& zerin = db(testing_util::AdminDb::kZerin);
    // A multiset keeps identical rows apart by count, and its sorted order makes the comparison
    // independent of the order in which the database returns rows.
    std::multiset<std::string> out;
    // The column lists come from the schema itself, so a table added later is covered without a
    // change here. The backquotes keep column names that are also SQL keywords usable in the next
    // query.
    auto tables = zerin.Query(
        "SELECT table_name, GROUP_CONCAT(CONCAT('`', column_name, '`') ORDER BY ordinal_position) "
        "FROM information_schema.columns WHERE table_schema = DATABASE() GROUP BY table_name");
    EXPECT_TRUE(tables.ok()) << tables.status().ToString();
    if (!tables.ok()) return out;
    for (const auto& t : *tables) {
      const std::string table = t.String(0).value_or("");
      // For a table with columns id and name the query reads SELECT CONCAT_WS('|', `id`,`name`).
      // CONCAT_WS skips NULL cells, whereas CONCAT would turn the whole row into NULL and hide it
      // from the search.
      auto cells = zerin.Query("SELECT CONCAT_WS('|', " + t.String(1).value_or("") + ") FROM `" + table + "`");
      EXPECT_TRUE(cells.ok()) << table << ": " << cells.status().ToString();
      // The failure is already recorded by the EXPECT above, and the remaining tables are still
      // read.
      if (!cells.ok()) continue;
      for (const auto& r : *cells) {
        std::string text = r.String(0).value_or("");
        // Any cell counts, so a row of company A that takes on a foreign id is caught too. If "wa"
        // got the creator "ub0b0main", its row would appear in the second snapshot but not in the
        // first.
        if (text.find(kB) != std::string::npos) out.insert(table + ": " + text);
      }
    }
    return out;
  }

  manager::StandIn manager_;
  testing_util::FakeHttpServer transfer_;
};

// One request of the sweep. Failure messages join all three members, because several entries share
// a method and path and differ only in the body.
struct SweepCall {
  const char* method;
  const char* path;  // below "/zerin_admin/api/v1"
  const char* body;  // "" for none
};

// Catches: a company route that reads, lists, changes or forwards a
// record of another company because the id came from the caller (a path
// id, a query filter or a body member) and the company test was missing.
TEST_F(CompanyScopingSweep, AnotherCompanysIdsNeverReachItsRecords) {
  // Entries come in three kinds: plain lists that would show a missing company filter, foreign ids
  // in the path or query, and the caller's own records with a foreign id in the body, such as
  // "ua1" with "gb0b0". All run against one database, so what an earlier call stores is there for
  // later ones. An entry whose new record would carry the marker in its name, such as "newb0b0",
  // has to be refused, since storing it would change the snapshot.
  const SweepCall calls[] = {
      {"GET", "/zerin/company", ""},
      {"PUT", "/zerin/company", R"({"description": "edited by A"})"},
      {"GET", "/zerin/company/zones", ""},
      {"GET", "/zerin/company/members", ""},
      {"GET", "/zerin/company/members?only_manager=1", ""},
      {"PUT", "/zerin/company/members", R"([{"user_id": "ub0b0u", "company_role": 2}])"},
      {"PUT", "/zerin/company/members", R"({"user_id": "ub0b0u", "company_role": 2})"},
      {"GET", "/zerin/totals", ""},
      {"GET", "/zerin/activities", ""},
      {"GET", "/zerin/users", ""},
      {"GET", "/zerin/users?company=cb0b0", ""},
      {"GET", "/zerin/users?filter=b0b0", ""},
      {"POST", "/zerin/users",
       R"({"username": "newb0b0", "account": "newb0b0", "email": "newb0b0@example.com", "password": "Passw0rd!x",
           "company_id": "cb0b0", "company_role": 0})"},
      {"POST", "/zerin/users",
       R"({"username": "newa", "account": "newa", "email": "newa@example.com", "password": "Passw0rd!x",
           "company_role": 0, "sg_id": "gb0b0"})"},
      {"GET", "/zerin/users/ub0b0u", ""},
      {"PUT", "/zerin/users/ub0b0u", R"({"username": "renamed", "company_role": 0})"},
      {"PUT", "/zerin/users/ua1", R"({"sg_id": "gb0b0"})"},
      {"PUT", "/zerin/users/ub0b0u/password", R"({"password": "Passw0rd!y"})"},
      {"GET", "/zerin/users/blacklist", ""},
      {"PUT", "/zerin/users/blacklist", R"({"add": ["ub0b0u"]})"},
      {"PUT", "/zerin/users/blacklist", R"({"remove": ["ub0b0bl"]})"},
      {"GET", "/zerin/users/ub0b0u/workspaces", ""},
      {"GET", "/zerin/users/ub0b0u/activities", ""},
      {"GET", "/zerin/workspaces", ""},
      {"GET", "/zerin/workspaces?company=cb0b0", ""},
      {"POST", "/zerin/workspaces",
       R"({"name": "new b0b0", "company_id": "cb0b0", "user_id": "ub0b0main", "zone_id": "zb0b0"})"},
      {"POST", "/zerin/workspaces", R"({"name": "new A", "company_id": "ca", "user_id": "ub0b0main"})"},
      {"GET", "/zerin/workspaces/wb0b0", ""},
      {"PUT", "/zerin/workspaces/wb0b0", R"({"name": "taken"})"},
      {"PUT", "/zerin/workspaces/wa", R"({"creater_id": "ub0b0main", "zone_id": "zb0b0"})"},
      {"DELETE", "/zerin/workspaces/wb0b0", ""},
      {"GET", "/zerin/workspaces/wb0b0/members", ""},
      {"PUT", "/zerin/workspaces/wb0b0/members", R"({"add": ["ua1"]})"},
      {"PUT", "/zerin/workspaces/wa/members", R"({"add": ["ub0b0u"]})"},
      {"GET", "/zerin/workspaces/wb0b0/members/ub0b0u", ""},
      {"PUT", "/zerin/workspaces/wb0b0/members/ub0b0u", R"({"permission": {"operation": 7}})"},
      {"GET", "/zerin/packages", ""},
      {"GET", "/zerin/packages?ws=wb0b0", ""},
      {"GET", "/zerin/packages?user=ub0b0u", ""},
      {"DELETE", "/zerin/packages", R"(["pb0b0"])"},
      {"GET", "/zerin/packages/pb0b0", ""},
      {"GET", "/zerin/packages/pb0b0/files", ""},
      {"GET", "/zerin/files/fb0b0", ""},
      {"GET", "/zerin/transfer_tasks", ""},
      {"GET", "/zerin/transfer_tasks?ws=wb0b0", ""},
      {"GET", "/zerin/security_groups", ""},
      // The group is made in the caller's company whatever "company_id"
      // says; its name is the caller's text, so it carries no B marker.
      {"POST", "/zerin/security_groups", R"({"name": "new of A", "company_id": "cb0b0"})"},
      {"GET", "/zerin/security_groups/gb0b0", ""},
      {"PUT", "/zerin/security_groups/gb0b0", R"({"name": "taken", "details": []})"},
      {"DELETE", "/zerin/security_groups/gb0b0", ""},
      {"GET", "/zerin/security_group/gb0b0/members", ""},
      {"PUT", "/zerin/security_group/gb0b0/members", R"({"add": ["ua1"], "remove": ["ub0b0u"]})"},
      {"PUT", "/zerin/security_group/ga/members", R"({"add": ["ub0b0u"]})"},
      {"GET", "/zerin/file_jobs", ""},
      {"GET", "/zerin/file_jobs?ws=wb0b0", ""},
      {"GET", "/zerin/file_jobs?users=ub0b0u", ""},
      {"POST", "/zerin/file_jobs/export", R"({"ws": "wb0b0"})"},
      {"GET", "/zerin/stat/traffic?beg=1600000000", ""},
      {"GET", "/zerin/package_jobs", ""},
      {"GET", "/zerin/package_jobs?ws=wb0b0", ""},
      {"GET", "/zerin/package_jobs?users=ub0b0u", ""},
      {"POST", "/zerin/package_jobs/export", R"({"ws": "wb0b0"})"},
  };
  const std::multiset<std::string> before = bRows();
  // Two empty snapshots would compare equal and prove nothing.
  ASSERT_FALSE(before.empty());
  // One token, set to expire 1800 seconds from now, serves the whole sweep.
  const std::string token = Token("uamain", kKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1800);
  int exercised = 0;
  std::vector<std::string> unbound;
  for (const SweepCall& c : calls) {
    const std::string what = std::string(c.method) + " " + c.path + " " + c.body;
    const std::string path = std::string("/zerin_admin/api/v1") + c.path;
    platform::http::Headers auth{{AuthHeader(), "Bearer " + token}};
    // An empty string starts with its terminating zero, so such an entry is sent without a body.
    auto rsp = *c.body ? CallBody(c.method, path, c.body, auth) : Call(c.method, path, auth);
    // This exact body is how a path without a handler answers. A handler's own 404 has another
    // body, such as errno 108 for a foreign security group, and counts as a proper refusal.
    if (rsp.status == 404 && rsp.body == R"({"message":"Not Found"})") {
      unbound.push_back(what);
      continue;
    }
    ++exercised;
    // A 405 would otherwise pass for a refusal although no handler looked at the ids.
    EXPECT_NE(rsp.status, 405) << what;
    // Only 200 answers are searched. An entry that may succeed therefore uses names without the
    // marker, as "newa" does, or its own text would be reported as a leak.
    if (rsp.status == 200) {
      EXPECT_EQ(rsp.body.find(kB), std::string::npos) << what << " answered another company's record: " << rsp.body;
    }
  }
  // Exports queued above run on the worker; give them their moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // An edited row shows as one entry gone and one new, so edits, deletions and additions all break
  // the equality.
  EXPECT_EQ(bRows(), before) << "a row of company B changed";
  for (const auto& r : manager_.Requests()) {
    // Target and body are searched together, which covers ids sent in the path, the query or the
    // body.
    EXPECT_EQ((r.target + r.body).find(kB), std::string::npos)
        << "the management service heard of company B: " << r.method << " " << r.target << " " << r.body;
  }
  for (const auto& r : transfer_.Requests()) {
    EXPECT_EQ((r.target + r.body).find(kB), std::string::npos)
        << "the transfer service heard of company B: " << r.method << " " << r.target << " " << r.body;
  }
  std::string unbound_text;
  for (const auto& u : unbound) unbound_text += "\n  " + u;
  std::printf("%d calls exercised\n", exercised);
  // The paths are collected and reported together, so one run names every missing route.
  EXPECT_TRUE(unbound.empty()) << "company routes answered 404 without a handler:" << unbound_text;
}

}  // namespace
}  // namespace company::testing
