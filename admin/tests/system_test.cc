// Server configuration, totals and activities over HTTP on the real
// program, with the management stand-in taking the edits.
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/signed_in.h"
#include "infras/repos/tests/rows.h"
#include "testing/manager/stand_in.h"

namespace admin::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

class SystemTest : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check
    // set-up would go on with a half-made fixture.
    if (HasFatalFailure()) return;
    staff_ = AddAdmin("staff", "staff@example.com", false);
    ASSERT_TRUE(manager_.Start(R"({"users": [], "projects": [], "zones": []})").ok());
    // Must come before Start: the program reads this row while starting and caches it, so a later
    // update would not show in the cached answer.
    ASSERT_TRUE(zerin()
                    .Exec("UPDATE `server_config` SET `system_start_dt` = '2024-01-02 03:04:05', "
                          "`update_at` = '2024-05-06 07:08:09', `overdraw_n` = 1.5, `size_n` = 2")
                    .ok());
    WriteProfile(ProfileText("[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n"));
    ASSERT_TRUE(Start()) << Output();
    token_ = TokenOf(staff_, "staff");
  }
  platform::db::Db& zerin() { return db(testing_util::AdminDb::kZerin); }
  bool Cached() {
    // The pattern has no wildcard, so it matches that one key. A failed lookup also answers false.
    auto keys = redis7().Keys("serverconfig");
    return keys.ok() && !keys->empty();
  }
  std::string Get(const std::string& path) { return Said(CallAs(token_, "GET", "/admin/api/v1" + path)); }

  manager::StandIn manager_;
  int64_t staff_ = 0;
  std::string token_;
};

// Catches: a cached copy that lost the row's times, an edit that sends
// fewer than all nineteen keys, the view's own text of a number taken
// back, the cache dropped before (or without) the management service's
// acceptance, or its refusal answered otherwise than it came.
TEST_F(SystemTest, ServerConfigReadAndEdit) {
  // Start-up read the row, so this answer comes from the cache.
  ASSERT_TRUE(Cached());
  auto view = CallAs(token_, "GET", "/admin/api/v1/zerin/server_config");
  ASSERT_EQ(view.status, 200) << view.body;
  auto j = json::parse(view.body);
  // These are the two DATETIME values from SetUp as Unix seconds, read as UTC: 2024-01-02 00:00:00
  // is 1704153600, and 03:04:05 adds 11045.
  EXPECT_EQ(j["system_start_dt"], 1704164645);
  EXPECT_EQ(j["update_at"], 1714979289);
  EXPECT_EQ(j["system_id"], kSystemId);
  ASSERT_TRUE(j["overdraw_n"].is_string()) << view.body;

  // The view gives overdraw_n as text, and sending that same text back is a type error. The
  // refusal must come before the management service is called, hence the empty request list below.
  auto back = CallAs(token_, "PUT", "/admin/api/v1/zerin/server_config", {{"overdraw_n", j["overdraw_n"]}});
  EXPECT_EQ(back.status, 400) << back.body;
  EXPECT_NE(back.body.find(R"("errno":107,"errmsg":"code=400, message=Unmarshal type error)"), std::string::npos)
      << back.body;
  EXPECT_TRUE(manager_.RequestsTo("PUT", "/server_config").empty());

  manager_.RefuseCall("PUT", "/server_config", 1, 403, 160, "not now");
  EXPECT_EQ(Said(CallAs(token_, "PUT", "/admin/api/v1/zerin/server_config", {{"server_name", "x"}})),
            R"(403 {"errno":160,"errmsg":"not now"})");
  // The refused edit changed nothing, so the cached copy must survive it; the accepted edit below
  // must drop it.
  EXPECT_TRUE(Cached());

  EXPECT_EQ(Said(CallAs(token_, "PUT", "/admin/api/v1/zerin/server_config", {{"server_name", "renamed"}})), "200 ");
  EXPECT_FALSE(Cached());
  auto sent = manager_.RequestsTo("PUT", "/server_config");
  ASSERT_EQ(sent.size(), 2u);
  auto body = json::parse(sent[1].body);
  EXPECT_EQ(body.size(), 19u) << sent[1].body;
  int nulls = 0;
  for (const auto& [key, value] : body.items()) nulls += value.is_null();
  // Members the caller did not name travel as null: 19 keys less server_name leaves 18.
  EXPECT_EQ(nulls, 18) << sent[1].body;
  EXPECT_EQ(body["server_name"], "renamed");
  for (const char* key : {"version", "hostname", "system_start_dt", "overdraw_n", "size_n", "package_delete_expire"}) {
    EXPECT_TRUE(body.contains(key)) << key;
  }
}

// Catches: a window edge counted wrongly, a future start counting
// anything, a start that is not a number passed to the query, or the
// blacklisted users counted.
TEST_F(SystemTest, TotalsOverTheWindow) {
  const int64_t now = std::time(nullptr);
  auto& z = zerin();
  rows::User(z, std::string(23, 'a') + "1", "early", "", "", 0, 1700000000);
  rows::User(z, std::string(23, 'a') + "2", "at the edge", "", "", 0, 1700000100);
  rows::User(z, std::string(23, 'a') + "3", "listed", "", "", 0, 1700000200);
  rows::Blacklist(z, std::string(23, 'a') + "3");
  // An hour ahead, so the row stays in the future however long the test takes.
  rows::User(z, std::string(23, 'a') + "4", "future", "", "", 0, now + 3600);
  rows::Workspace(z, std::string(23, 'w') + "1", "ws", "", 1700000100);
  rows::Zone(z, std::string(23, 'z') + "1", "public", 0, 1700000100);
  rows::Zone(z, std::string(23, 'z') + "2", "private", 1, 1700000100);
  // Puts a success or a refusal into one text, so both kinds fit the same table.
  auto counts = [&](const std::string& query) {
    auto r = CallAs(token_, "GET", "/admin/api/v1/zerin/totals" + query);
    if (r.status != 200) return Said(r);
    auto j = json::parse(r.body);
    return "users=" + j["users_count"].dump() + " workspaces=" + j["workspaces_count"].dump() +
           " zones=" + j["zones_count"].dump() + " packages=" + j["packages_count"].dump();
  };
  // With no start, "early" and "at the edge" count, while the blacklisted and the future user do
  // not. A start of 1700000100 still includes rows of that very second; one second later nothing
  // is left. Of the two zones, one counts.
  const std::pair<std::string, std::string> cases[] = {
      {"", "users=2 workspaces=1 zones=1 packages=0"},
      {"?beg=", "users=2 workspaces=1 zones=1 packages=0"},
      {"?beg=1700000100", "users=1 workspaces=1 zones=1 packages=0"},
      {"?beg=1700000101", "users=0 workspaces=0 zones=0 packages=0"},
      {"?beg=" + std::to_string(now + 100000), "users=0 workspaces=0 zones=0 packages=0"},
      {"?beg=abc", R"(400 {"errno":107,"errmsg":"strconv.ParseInt: parsing \"abc\": invalid syntax"})"},
  };
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(counts(query), want);
  }
  auto all = json::parse(CallAs(token_, "GET", "/admin/api/v1/zerin/totals").body);
  // Checks presence alone, since most of these figures have no rows behind them here.
  for (const char* key : {"users_count", "workspaces_count", "packages_count", "files_count", "files_size",
                          "zones_count", "upload_traffic", "download_traffic", "storage_size"}) {
    EXPECT_TRUE(all.contains(key)) << key << " " << all.dump();
  }
}

// Catches: rows not newest first, a page that is not the asked one, a
// total counting only the page, the action filter ignored, or a bad
// number reaching the query.
TEST_F(SystemTest, ActivitiesNewestFirstAndPaged) {
  for (int i = 1; i <= 5; ++i) {
    // Row i lies i minutes after 1700000000, and the even ones, 2 and 4, get action 3.
    ASSERT_TRUE(zerin()
                    .Exec("INSERT INTO `log_op` (`id`, `operator_id`, `action`, `operation_at`, `company_id`) "
                          "VALUES (?, 'op', ?, FROM_UNIXTIME(?), 'c1')",
                          std::string(23, '0') + std::to_string(i), i % 2 == 0 ? 3 : 1, 1700000000 + i * 60)
                    .ok());
  }
  auto list = [&](const std::string& query) {
    auto r = CallAs(token_, "GET", "/admin/api/v1/zerin/activities" + query);
    if (r.status != 200) return Said(r);
    auto j = json::parse(r.body);
    std::string out = "total=" + j["total"].dump();
    // Each activity is shown as its offset in seconds, so row 5 reads 300. An empty page adds
    // nothing after the total.
    for (const auto& a : j["activities"]) out += " " + std::to_string(a["operation_at"].get<int64_t>() - 1700000000);
    return out;
  };
  // The total counts all rows that pass the filter, even on page 4, which lies past the end. Page
  // 2 of size 2 skips 300 and 240 and shows 180 and 120. A page number without a size is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"", "total=5 300 240 180 120 60"},
      {"?page_no=2&page_size=2", "total=5 180 120"},
      {"?page_no=3&page_size=2", "total=5 60"},
      {"?page_no=4&page_size=2", "total=5"},
      {"?action=3", "total=2 240 120"},
      {"?action=3&page_no=2&page_size=1", "total=2 120"},
      {"?action=x", R"(400 {"errno":107,"errmsg":"strconv.ParseInt: parsing \"x\": invalid syntax"})"},
      {"?page_no=1", R"(400 {"errno":107,"errmsg":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
  };
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(list(query), want);
  }
  auto one = json::parse(CallAs(token_, "GET", "/admin/api/v1/zerin/activities?page_no=1&page_size=1").body);
  const auto& a = one["activities"][0];
  EXPECT_FALSE(a.contains("id")) << a.dump();
  EXPECT_EQ(a["company_id"], "c1");
  // The insert gave no workspace_id, yet the key must still be in the answer.
  EXPECT_TRUE(a.contains("workspace_id")) << a.dump();
}

}  // namespace
}  // namespace admin::testing
