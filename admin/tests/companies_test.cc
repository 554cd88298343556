// The company handlers of the admin program, run as a process with its
// background worker on the test databases and Redis, against the
// management stand-in, whose user and project changes reach the product
// database.
#include <ctime>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "domain/models/tables.h"
#include "infras/repos/tests/rows.h"
#include "testing/manager/stand_in.h"

namespace admin::testing {
namespace {

using json = nlohmann::json;
using testing_util::AdminDb;
namespace rows = infras::repos::rows;
namespace m = domain::models;

constexpr char kA[] = "aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kB[] = "bbbbbbbbbbbbbbbbbbbbbbbb";
constexpr char kC[] = "cccccccccccccccccccccccc";
constexpr char kZone1[] = "f00000000000000000000001";
constexpr char kZone2[] = "f00000000000000000000002";
constexpr char kPublic[] = "f0000000000000000000000a";

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// A request the handler must refuse, and the refusal.
struct Refusal {
  const char* name;
  json body;
  int status;
  int64_t err_no;
  std::string errmsg;
};

class CompaniesTest : public AdminProcessTest {
 protected:
  void SetUp() override {
    AdminProcessTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db(AdminDb::kAdmin)
                    .Exec("INSERT INTO `auth_user` (`id`, `username`, `password`, `is_superuser`, `is_active`) "
                          "VALUES (1, 'root', 'x', 1, 1)")
                    .ok());
    manager_.UseDatabase(&db(AdminDb::kZerin));
    ASSERT_TRUE(manager_.Start("{}").ok());
    WriteProfile(ProfileText("[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n"));
    ASSERT_TRUE(Start()) << Output();
    token_ = Token("1-root", kDefaultKeySuffix, now() + 1200);
  }
  void TearDown() override {
    manager_.Stop();
    AdminProcessTest::TearDown();
  }

  platform::http::ClientResponse api(const std::string& method, const std::string& path, const json& body = nullptr) {
    return CallAs(token_, method, "/admin/api/v1" + path, body);
  }
  static json parsed(const platform::http::ClientResponse& r) { return json::parse(r.body, nullptr, false); }

  template <size_t N>
  void expectRefusals(const std::string& method, const std::string& path, const Refusal (&cases)[N]) {
    for (const auto& r : cases) {
      SCOPED_TRACE(r.name);
      auto rsp = api(method, path, r.body);
      EXPECT_EQ(rsp.status, r.status) << rsp.body;
      EXPECT_EQ(parsed(rsp), json({{"errno", r.err_no}, {"errmsg", r.errmsg}}));
    }
  }

  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
  void company(const std::string& id, const std::string& name, int64_t create_at, int64_t expired_at,
               int64_t account_quota = 10) {
    m::Company c;
    c.id = id;
    c.name = name;
    c.short_name = "s-" + name;
    c.account_quota = account_quota;
    c.expired_at = expired_at;
    c.create_at = c.update_at = create_at;
    auto s = m::CompanyTable().Insert(zerin(), c);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  int64_t count(const std::string& sql) { return rows::Count(zerin(), sql); }
  // Waits up to 20 s for `done`.
  template <class F>
  bool eventually(F done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  manager::StandIn manager_;
  std::string token_;
};

std::vector<std::string> idsOf(const json& list) {
  std::vector<std::string> out;
  for (const auto& c : list["companies"]) out.push_back(c.value("id", ""));
  return out;
}

// Catches: a default order other than creation time, a sort key that does
// not sort (or a count key read without the counts), "stat" filled without
// "with_stat", a company without administrator failing the list instead of
// showing null, "with_zone" not falling back to the public zones, and a
// paging error that loses its full text.
TEST_F(CompaniesTest, ListOrderSortKeysAndExpansions) {
  const int64_t t = now();
  company(kA, "beta", 1700000300, t + 86400);
  company(kB, "alpha", 1700000100, t + 86400);
  company(kC, "gamma", 1700000200, t + 86400);
  rows::User(zerin(), "a00000000000000000000001", "boss-a", kA, "", 3);
  rows::User(zerin(), "a00000000000000000000002", "member-a", kA);
  rows::User(zerin(), "c00000000000000000000001", "boss-c", kC, "", 3);
  for (int i = 0; i < 3; ++i) rows::User(zerin(), "c0000000000000000000001" + std::to_string(i), "m", kC);
  rows::Workspace(zerin(), "e00000000000000000000001", "ws", kB);
  rows::Zone(zerin(), kZone1, "own", 1);
  rows::Zone(zerin(), kPublic, "public", 0);
  rows::BindZone(zerin(), kA, kZone1, 1700000000);

  auto plain = api("GET", "/zerin/companies");
  ASSERT_EQ(plain.status, 200) << plain.body;
  json list = parsed(plain);
  EXPECT_EQ(list["total"], 3);
  EXPECT_EQ(idsOf(list), (std::vector<std::string>{kB, kC, kA}));
  for (const auto& c : list["companies"]) {
    EXPECT_TRUE(c["stat"].is_null());
    EXPECT_TRUE(c["zones"].is_null());
    if (c["id"] == kB) {
      EXPECT_TRUE(c["admin"].is_null());
    } else {
      EXPECT_EQ(c["admin"]["company_role"], 3) << c.dump();
    }
  }
  EXPECT_NE(Output().find("[GetCompanies] get company admin by id error = "), std::string::npos) << Output();

  struct Key {
    const char* order_by;
    bool with_stat;
    std::vector<std::string> ids;
  };
  const Key keys[] = {
      {"name", false, {kB, kA, kC}},
      {"-name", true, {kC, kA, kB}},
      {"create_at desc", false, {kA, kC, kB}},
      {"-create_at", true, {kA, kC, kB}},
      {"members_num", true, {kB, kA, kC}},
      {"-members_num", true, {kC, kA, kB}},
      {"-workspaces_num", true, {kB, kA, kC}},  // equal counts keep no fixed order; B first
      {"packages_num", true, {}},               // all 0: only the count is checked
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.order_by);
    std::string q = std::string("/zerin/companies?order_by=") + k.order_by + (k.with_stat ? "&with_stat=T" : "");
    for (auto& ch : q) ch = ch == ' ' ? '+' : ch;
    auto r = api("GET", q);
    ASSERT_EQ(r.status, 200) << r.body;
    json l = parsed(r);
    ASSERT_EQ(l["companies"].size(), 3u);
    if (!k.ids.empty()) {
      EXPECT_EQ(idsOf(l)[0], k.ids[0]);
    }
    if (!k.ids.empty() && std::string(k.order_by).find("workspaces") == std::string::npos) {
      EXPECT_EQ(idsOf(l), k.ids);
    }
    for (const auto& c : l["companies"]) EXPECT_EQ(c["stat"].is_null(), !k.with_stat) << c.dump();
  }
  // Without the counts a count key names no company column: refused
  // before any query.
  auto uncounted = api("GET", "/zerin/companies?order_by=-members_num");
  EXPECT_EQ(uncounted.status, 400) << uncounted.body;
  EXPECT_EQ(uncounted.body, R"({"errno":107,"errmsg":"invalid param"})");

  // The counts the stat shows: users not blacklisted, workspaces, packages.
  rows::Blacklist(zerin(), "c00000000000000000000010");
  json stat = parsed(api("GET", "/zerin/companies?with_stat=yes&filter=gamma"));
  ASSERT_EQ(stat["companies"].size(), 1u);
  EXPECT_EQ(stat["companies"][0]["stat"], json({{"members_cnt", 3}, {"workspaces_cnt", 0}, {"packages_cnt", 0}}));

  json zoned = parsed(api("GET", "/zerin/companies?with_zone=1&page_no=1&page_size=2"));
  EXPECT_EQ(zoned["total"], 3);
  ASSERT_EQ(zoned["companies"].size(), 2u);
  for (const auto& c : zoned["companies"]) {
    ASSERT_EQ(c["zones"].size(), 1u) << c.dump();
    EXPECT_EQ(c["zones"][0]["id"], c["id"] == kA ? kZone1 : kPublic);
    EXPECT_FALSE(c["zones"][0].contains("secret_key"));
  }

  struct Bad {
    const char* query;
    std::string errmsg;
  };
  const Bad bad[] = {
      {"page_no=1", "<Error(http:400 code:107 reason:invalid pagination params)>"},
      {"order_by=name%3Bdrop", "invalid param"},
      {"order_by=name%20sideways", "invalid param"},
      {"order_by=name%27", "invalid param"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.query);
    auto r = api("GET", std::string("/zerin/companies?") + b.query);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parsed(r), json({{"errno", 107}, {"errmsg", b.errmsg}}));
  }
}

// Catches: a check out of order, a refusal that writes or calls anything,
// a term ending this second refused, an empty administrator address
// treated as given, a taken name not caught, and the administrator created
// with another user name, rank or company.
TEST_F(CompaniesTest, CreationChecksInOrder) {
  rows::Zone(zerin(), kZone1, "one", 1);
  rows::Zone(zerin(), kZone2, "two", 1);
  company(kC, "taken", 1700000000, now() + 86400);
  rows::User(zerin(), "a00000000000000000000009", "old", kC);  // e-mail a00000000000000000000009@example.com

  const int64_t t = now() + 2;  // a second or two of slack for the request
  json base = {{"name", "fresh"}, {"account_quota", 5}, {"expired_at", t + 100}};
  auto with = [&](json extra) {
    json b = base;
    for (auto& [k, v] : extra.items()) {
      if (v.is_null()) {
        b.erase(k);
      } else {
        b[k] = v;
      }
    }
    return b;
  };
  const Refusal bad[] = {
      {"no name", with({{"name", nullptr}, {"account_quota", 0}}), 400, 107, "name  is empty!"},
      {"name of blanks", with({{"name", " \t "}}), 400, 107, "name is invalid"},
      {"name of 256 bytes", with({{"name", std::string(256, 'n')}}), 400, 107, "name is invalid"},
      {"short name of 256 bytes", with({{"short_name", std::string(256, 's')}}), 400, 107, "shortName is invalid"},
      {"description of 256", with({{"description", std::string(256, 'd')}}), 400, 107, "Description is invalid"},
      {"negative storage", with({{"storage_quota", -1}}), 400, 107, "StorageQuota is invalid"},
      {"pic of 256 bytes", with({{"pic_url", std::string(256, 'p')}}), 400, 107, "PicUrl is invalid"},
      {"no quota", with({{"account_quota", nullptr}}), 400, 107, "accountquota or expiredat is empty!"},
      {"no term", with({{"expired_at", nullptr}}), 400, 107, "accountquota or expiredat is empty!"},
      {"quota 0", with({{"account_quota", 0}, {"expired_at", 1}}), 400, 107, "accountquota is invalid!"},
      {"term passed", with({{"expired_at", now() - 1}}), 400, 107, "expired_at is invalid!"},
      {"not an address", with({{"admin_email", "boss"}, {"zones", {"nowhere"}}}), 400, 107, "is not email!"},
      {"address in use", with({{"admin_email", "a00000000000000000000009@example.com"}}), 500, 296,
       "The email is already in use"},
      {"short address", with({{"admin_email", "a@b.cn"}}), 400, 107, "admin length short!"},
      {"no password", with({{"admin_email", "boss@example.com"}}), 400, 107, "admin password is empty"},
      {"unknown zone", with({{"zones", {kZone1, "nowhere"}}}), 400, 107, "zone nowhere not exist!"},
      {"taken name", with({{"name", " taken "}}), 500, 298, "The name is already in use"},
      {"wrong type", with({{"account_quota", "5"}}), 400, 107,
       "code=400, message=Unmarshal type error: expected=int64, got=string, field=account_quota, offset=0"},
  };
  expectRefusals("POST", "/zerin/companies", bad);
  // A name the table's column is too narrow for is refused with the name's
  // text, never cut short nor left to the database.
  auto wide = api("POST", "/zerin/companies", with({{"name", std::string(30, 'w')}}));
  EXPECT_EQ(wide.status, 400) << wide.body;
  EXPECT_EQ(wide.body, R"({"errno":107,"errmsg":"name is invalid"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM company"), 1);
  EXPECT_TRUE(manager_.Requests().empty());

  // A term ending this very second is accepted; an empty address creates
  // no account and needs no password.
  auto edge = api("POST", "/zerin/companies",
                  with({{"name", "edge"}, {"short_name", "e"}, {"expired_at", now()}, {"admin_email", ""}}));
  EXPECT_EQ(edge.status, 200) << edge.body;
  EXPECT_EQ(edge.body, "");
  EXPECT_TRUE(manager_.RequestsTo("POST", "/user").empty());

  auto made = api("POST", "/zerin/companies",
                  with({{"name", "  Fresh Co  "},
                        {"short_name", " fc "},
                        {"storage_quota", 1 << 20},
                        {"zones", {kZone2, kZone1}},
                        {"admin_email", " boss.man@example.com "},
                        {"admin_password", "p"}}));
  ASSERT_EQ(made.status, 200) << made.body;
  auto company_id = rows::Count(zerin(),
                                "SELECT COUNT(*) FROM company WHERE name = 'Fresh Co' AND short_name = 'fc'"
                                " AND account_quota = 5 AND storage_quota = 1048576");
  EXPECT_EQ(company_id, 1);
  auto created = manager_.RequestsTo("POST", "/user");
  ASSERT_EQ(created.size(), 1u);
  json user = json::parse(created[0].body);
  EXPECT_EQ(user["username"], "boss.man");
  EXPECT_EQ(user["account"], "boss.man@example.com");
  EXPECT_EQ(user["email"], "boss.man@example.com");
  EXPECT_EQ(user["password"], "p");
  EXPECT_EQ(user["company_role"], 3);
  EXPECT_EQ(user["role"], 0);
  EXPECT_EQ(user["user_id"].get<std::string>().size(), 24u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user u JOIN company c ON c.id = u.company_id WHERE c.name = 'Fresh Co'"
                  " AND u.company_role = 3"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company_zone z JOIN company c ON c.id = z.company_id"
                  " WHERE c.name = 'Fresh Co' AND z.zone_id IN ('" +
                  std::string(kZone1) + "', '" + kZone2 + "')"),
            2);

  // Repeating it fails on the name.
  auto again = api("POST", "/zerin/companies", with({{"name", "Fresh Co"}}));
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(parsed(again)["errno"], 298);
}

// Catches: a name or short name the column cannot hold (24 characters)
// answered 500 with the database's text instead of the name's refusal, and
// a name of 24 characters of three bytes each refused.
TEST_F(CompaniesTest, NamesAtTheColumnsWidth) {
  company(kA, "mine", 1700000000, now() + 86400);
  std::string chinese;
  for (int i = 0; i < 24; ++i) chinese += "\xE5\x95\x8A";  // 24 characters, 72 bytes
  struct Case {
    const char* field;
    std::string value;
    bool stored;
    const char* create_refusal;
    const char* edit_refusal;
  };
  const Case cases[] = {
      {"name", std::string(24, 'a'), true, "", ""},
      {"name", chinese, true, "", ""},
      {"name", std::string(25, 'b'), false, "name is invalid", "Name is invalid"},
      {"name", std::string(255, 'c'), false, "name is invalid", "Name is invalid"},
      {"short_name", std::string(24, 'd'), true, "", ""},
      {"short_name", std::string(25, 'e'), false, "shortName is invalid", "shortName is invalid"},
      {"short_name", std::string(255, 'f'), false, "shortName is invalid", "shortName is invalid"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " of " + std::to_string(c.value.size()) + " bytes");
    json create = {{"name", "co" + std::to_string(n++)}, {"account_quota", 5}, {"expired_at", now() + 100}};
    create[c.field] = c.value;
    auto made = api("POST", "/zerin/companies", create);
    auto edited = api("PUT", std::string("/zerin/companies/") + kA, json{{c.field, c.value}});
    if (c.stored) {
      EXPECT_EQ(made.status, 200) << made.body;
      EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE `" + std::string(c.field) + "` = '" + c.value + "'"), 1);
      // The edit meets the created company's name: refused as in use.
      EXPECT_EQ(edited.body, R"({"errno":298,"errmsg":"The name is already in use"})");
    } else {
      EXPECT_EQ(made.body, std::string(R"({"errno":107,"errmsg":")") + c.create_refusal + "\"}");
      EXPECT_EQ(made.status, 400);
      EXPECT_EQ(edited.body, std::string(R"({"errno":107,"errmsg":")") + c.edit_refusal + "\"}");
      EXPECT_EQ(edited.status, 400);
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM company"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE name = 'mine' AND short_name = 's-mine'"), 1);
}

// Catches: a second company without a short name failing on the unique
// key (500 "Duplicate entry ''"), a short name in use taken by a creation
// or answered by the database, and an edit to a short name in use that
// changes the administrator or the zones before it is refused.
TEST_F(CompaniesTest, ShortNamesAreUniqueUnlessAbsent) {
  company(kA, "mine", 1700000000, now() + 86400);  // short name "s-mine"
  company(kB, "theirs", 1700000000, now() + 86400);
  rows::User(zerin(), "b00000000000000000000001", "boss", kB, "", 3);
  rows::User(zerin(), "b00000000000000000000002", "next", kB, "", 1);
  rows::Zone(zerin(), kZone1, "one", 1);
  rows::BindZone(zerin(), kB, kZone1, 1700000000);
  const json term = {{"account_quota", 5}, {"expired_at", now() + 100}};
  auto body = [&](json extra) {
    json b = term;
    b.update(extra);
    return b;
  };
  for (const json& without :
       {body({{"name", "first"}}), body({{"name", "second"}}), body({{"name", "third"}, {"short_name", "  "}})}) {
    auto r = api("POST", "/zerin/companies", without);
    EXPECT_EQ(r.status, 200) << without.dump() << ": " << r.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE short_name IS NULL"), 3);
  json listed = parsed(api("GET", "/zerin/companies?filter=first"));
  ASSERT_EQ(listed["companies"].size(), 1u);
  EXPECT_EQ(listed["companies"][0]["short_name"], "");

  auto taken = api("POST", "/zerin/companies", body({{"name", "fourth"}, {"short_name", " s-mine "}}));
  EXPECT_EQ(taken.status, 500);
  EXPECT_EQ(taken.body, R"({"errno":298,"errmsg":"The name is already in use"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE name = 'fourth'"), 0);

  auto edit = api("PUT", std::string("/zerin/companies/") + kB,
                  {{"short_name", "s-mine"}, {"admin_id", "b00000000000000000000002"}, {"zones", json::array()}});
  EXPECT_EQ(edit.status, 500);
  EXPECT_EQ(edit.body, R"({"errno":298,"errmsg":"The name is already in use"})");
  EXPECT_TRUE(manager_.Requests().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM company_zone WHERE company_id = '" + std::string(kB) + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE id = '" + std::string(kB) + "' AND short_name = 's-theirs'"), 1);

  // Its own short name passes; an empty one leaves the company without.
  EXPECT_EQ(api("PUT", std::string("/zerin/companies/") + kA, {{"short_name", "s-mine"}}).status, 200);
  EXPECT_EQ(api("PUT", std::string("/zerin/companies/") + kA, {{"short_name", ""}}).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE short_name IS NULL"), 4);
  EXPECT_EQ(parsed(api("GET", std::string("/zerin/companies/") + kA))["short_name"], "");
}

// Catches: the own name refused, another's taken, a quota below the users
// accepted (or blacklisted users counted), the zone set not replaced, an
// administrator of another company switched, the switch's calls out of
// order, and the reload sent before the row is written.
TEST_F(CompaniesTest, EditChecksAndChanges) {
  company(kA, "mine", 1700000000, now() + 86400);
  company(kB, "theirs", 1700000000, now() + 86400);
  rows::User(zerin(), "a00000000000000000000001", "boss", kA, "", 3);
  rows::User(zerin(), "a00000000000000000000002", "next", kA, "", 1);
  rows::User(zerin(), "a00000000000000000000003", "out", kA);
  rows::Blacklist(zerin(), "a00000000000000000000003");
  rows::User(zerin(), "b00000000000000000000001", "stranger", kB);
  rows::Zone(zerin(), kZone1, "one", 1);
  rows::Zone(zerin(), kZone2, "two", 1);
  rows::BindZone(zerin(), kA, kZone1, 1700000000);

  const std::string path = std::string("/zerin/companies/") + kA;
  const Refusal bad[] = {
      {"another's name", {{"name", "theirs"}}, 500, 298, "The name is already in use"},
      {"blank name", {{"name", " "}}, 400, 107, "Name is invalid"},
      {"long short name", {{"short_name", std::string(256, 's')}}, 400, 107, "shortName is invalid"},
      {"long pic", {{"pic_url", std::string(256, 'p')}}, 400, 107, "PicUrl is invalid"},
      {"long description", {{"description", std::string(256, 'd')}}, 400, 107, "Description is invalid"},
      {"negative storage", {{"storage_quota", -5}}, 400, 107, "StorageQuota is invalid"},
      {"negative quota", {{"account_quota", -1}}, 400, 107, "AccountQuota is invalid"},
      {"quota below users", {{"account_quota", 1}}, 400, 107, "set account quota insufficient"},
      {"negative term", {{"expired_at", -1}}, 400, 107, "ExpiredAt is invalid"},
      {"unknown zone", {{"zones", {"nowhere"}}}, 400, 107, "zone nowhere not exist!"},
      {"unknown admin", {{"admin_id", "ffffffffffffffffffffffff"}}, 500, 195, "user not exist"},
      {"admin of another company",
       {{"admin_id", "b00000000000000000000001"}},
       400,
       107,
       "User does not belong to company!"},
  };
  expectRefusals("PUT", path, bad);
  EXPECT_TRUE(manager_.Requests().empty());
  auto unknown = api("PUT", "/zerin/companies/ffffffffffffffffffffffff", json::object());
  EXPECT_EQ(unknown.status, 404);

  // Its own name passes; two users not blacklisted fit a quota of 2; absent
  // zones stay bound.
  auto same = api("PUT", path, {{"name", " mine "}, {"account_quota", 2}, {"description", " d "}});
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE id = '" + std::string(kA) +
                  "' AND account_quota = 2 AND description = 'd'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company_zone WHERE company_id = '" + std::string(kA) + "'"), 1);
  ASSERT_EQ(manager_.RequestsTo("POST", std::string("/reload_company/") + kA).size(), 1u);

  // The zone set is replaced, then emptied.
  ASSERT_EQ(api("PUT", path, {{"zones", {kZone2, kZone2}}}).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company_zone WHERE company_id = '" + std::string(kA) + "' AND zone_id = '" +
                  kZone2 + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company_zone WHERE company_id = '" + std::string(kA) + "'"), 1);
  ASSERT_EQ(api("PUT", path, {{"zones", json::array()}}).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company_zone WHERE company_id = '" + std::string(kA) + "'"), 0);

  // The administrator switch: the old one is demoted, then the new one
  // promoted, then the row written and the company reloaded.
  ASSERT_EQ(api("PUT", path, {{"admin_id", "a00000000000000000000002"}, {"short_name", "new-short"}}).status, 200);
  auto all = manager_.Requests();
  std::vector<std::string> order;
  for (const auto& r : all) order.push_back(r.method + " " + r.path);
  const std::string base = "/manager_private/api/v1";
  ASSERT_GE(order.size(), 3u);
  std::vector<std::string> last(order.end() - 3, order.end());
  EXPECT_EQ(last, (std::vector<std::string>{"PUT " + base + "/user/a00000000000000000000001",
                                            "PUT " + base + "/user/a00000000000000000000002",
                                            "POST " + base + "/reload_company/" + kA}));
  EXPECT_EQ(json::parse(all[all.size() - 3].body)["company_role"], 1);
  json promoted = json::parse(all[all.size() - 2].body);
  EXPECT_EQ(promoted["company_role"], 3);
  EXPECT_EQ(promoted["role"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE short_name = 'new-short'"), 1);

  // A refused reload comes after the row was written, with the peer's own
  // error.
  manager_.RefuseCall("POST", "/reload_company/:id", 5, 503, 1234, "busy");
  auto refused = api("PUT", path, {{"pic_url", "http://pic"}});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(parsed(refused), json({{"errno", 1234}, {"errmsg", "busy"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE pic_url = 'http://pic'"), 1);
}

// Catches: an expired company's administrator released by an edit that
// leaves the term passed, or not released by a renewal; other users
// released with him.
TEST_F(CompaniesTest, ExpiredEditReleasesAdministratorOnlyForAFutureTerm) {
  company(kA, "old", 1700000000, now() - 100);
  rows::User(zerin(), "a00000000000000000000001", "boss", kA, "", 3);
  rows::User(zerin(), "a00000000000000000000002", "worker", kA);
  rows::Blacklist(zerin(), "a00000000000000000000001");
  rows::Blacklist(zerin(), "a00000000000000000000002");
  const std::string path = std::string("/zerin/companies/") + kA;
  auto blacklisted = [&](const char* id) {
    return count(std::string("SELECT COUNT(*) FROM yw_black_list WHERE user_id = '") + id + "'");
  };

  ASSERT_EQ(api("PUT", path, {{"expired_at", now() - 50}}).status, 200);
  EXPECT_EQ(blacklisted("a00000000000000000000001"), 1);
  ASSERT_EQ(api("PUT", path, {{"description", "still expired"}}).status, 200);
  EXPECT_EQ(blacklisted("a00000000000000000000001"), 1);

  ASSERT_EQ(api("PUT", path, {{"expired_at", now() + 86400}}).status, 200);
  EXPECT_EQ(blacklisted("a00000000000000000000001"), 0);
  EXPECT_EQ(blacklisted("a00000000000000000000002"), 1);
}

// Catches: an expired company answered with an error or another view, its
// users not signed out or not blacklisted, and concurrent reads starting
// several runs (several kick-outs, or a user blacklisted twice).
TEST_F(CompaniesTest, ReadingAnExpiredCompanyBlacklistsItsUsersOnce) {
  company(kA, "lapsed", 1700000000, now() - 10);
  company(kB, "active", 1700000000, now() + 86400);
  rows::User(zerin(), "a00000000000000000000001", "boss", kA, "", 3);
  for (int i = 2; i < 8; ++i) rows::User(zerin(), "a0000000000000000000000" + std::to_string(i), "u", kA);
  rows::User(zerin(), "b00000000000000000000001", "other", kB);

  auto active = api("GET", std::string("/zerin/companies/") + kB + "?with_stat=1&with_zone=1");
  ASSERT_EQ(active.status, 200) << active.body;
  json view = parsed(active);
  EXPECT_EQ(view["id"], kB);
  EXPECT_EQ(view["stat"]["members_cnt"], 1);
  EXPECT_TRUE(view["zones"].is_array());
  EXPECT_EQ(api("GET", "/zerin/companies/ffffffffffffffffffffffff").status, 404);

  std::vector<std::future<platform::http::ClientResponse>> reads;
  for (int i = 0; i < 20; ++i) {
    reads.push_back(std::async(std::launch::async, [&] { return api("GET", std::string("/zerin/companies/") + kA); }));
  }
  for (auto& r : reads) {
    auto rsp = r.get();
    EXPECT_EQ(rsp.status, 200) << rsp.body;
    json v = parsed(rsp);
    EXPECT_EQ(v["id"], kA);
    EXPECT_EQ(v["admin"]["id"], "a00000000000000000000001") << v.dump();
  }
  const std::string users_of_a =
      "SELECT COUNT(*) FROM yw_black_list b JOIN user u ON u.user_id = b.user_id"
      " WHERE u.company_id = '" +
      std::string(kA) + "'";
  ASSERT_TRUE(eventually([&] { return count(users_of_a) == 7; })) << count(users_of_a);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(count(users_of_a), 7);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT user_id) FROM yw_black_list"), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list b JOIN user u ON u.user_id = b.user_id"
                  " WHERE u.company_id = '" +
                  std::string(kB) + "'"),
            0);
  auto kicks = manager_.RequestsTo("POST", "/kick_out_by_company");
  ASSERT_EQ(kicks.size(), 1u);
  EXPECT_EQ(json::parse(kicks[0].body), json({{"company_id", kA}}));
}

// Catches, as one sequence: a delete going ahead with an undeleted package
// (or changing anything then), a second delete starting a second run,
// concurrent deletes queueing two runs, workspaces not deleted in batches
// through the management service, the company row or bindings left, the
// key kept after the poll that sees 100, a deleted workspace still served
// from the record cache, and the texts of a gone company and an unknown
// task.
TEST_F(CompaniesTest, DeletionSequence) {
  company(kA, "doomed", 1700000000, now() + 86400);
  rows::User(zerin(), "a00000000000000000000001", "boss", kA, "", 3);
  rows::Zone(zerin(), kZone1, "one", 1);
  rows::BindZone(zerin(), kA, kZone1, 1700000000);
  for (int i = 0; i < 25; ++i) {
    char id[25];
    std::snprintf(id, sizeof id, "e%023d", i);
    rows::Workspace(zerin(), id, "ws", kA);
  }
  rows::Package(zerin(), {.id = "d00000000000000000000001", .workspace = "e00000000000000000000003"});
  const std::string path = std::string("/zerin/companies/") + kA;

  auto blocked = api("DELETE", path);
  EXPECT_EQ(blocked.status, 500);
  EXPECT_EQ(parsed(blocked),
            json({{"errno", 293}, {"errmsg", "The package belonging to the company has not been deleted"}}));
  EXPECT_TRUE(manager_.Requests().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list"), 0);
  EXPECT_FALSE(redis7().Exists("DEL_CPY_" + std::string(kA)).value_or(true));

  rows::Sql(zerin(), "UPDATE package SET is_deleted = 1");
  const std::string cached = "/zerin/workspaces/e00000000000000000000003";
  ASSERT_EQ(api("GET", cached).status, 200);
  ASSERT_TRUE(redis7().Exists("workspace-e00000000000000000000003").value_or(false));
  // Deletes at once: one run, one task id for all.
  std::vector<std::future<platform::http::ClientResponse>> deletes;
  for (int i = 0; i < 6; ++i) deletes.push_back(std::async(std::launch::async, [&] { return api("DELETE", path); }));
  std::set<std::string> tasks;
  for (auto& d : deletes) {
    auto r = d.get();
    ASSERT_EQ(r.status, 200) << r.body;
    tasks.insert(parsed(r).value("task_id", ""));
  }
  ASSERT_EQ(tasks.size(), 1u);
  const std::string task = *tasks.begin();
  EXPECT_EQ(task.size(), 24u);
  EXPECT_EQ(manager_.RequestsTo("POST", "/kick_out_by_company").size(), 1u);
  // The company's users were released: blacklisted and detached.
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list WHERE user_id = 'a00000000000000000000001'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user WHERE company_id = '" + std::string(kA) + "'"), 0);

  // Poll until done; every poll below 100 keeps the key.
  // With 25 workspaces in batches of ten the record goes 0, 39, 79, 100.
  json progress;
  std::set<int64_t> seen;
  ASSERT_TRUE(eventually([&] {
    progress = parsed(api("GET", "/zerin/delete_tasks/" + task));
    seen.insert(progress.value("progress", int64_t{-1}));
    if (progress.value("progress", 0) < 100) {
      EXPECT_TRUE(redis7().Exists("DEL_CPY_" + std::string(kA)).value_or(false));
      // A delete meanwhile answers the same task without checks.
      EXPECT_EQ(parsed(api("DELETE", path))["task_id"], task);
    }
    return progress.value("progress", 0) == 100;
  })) << progress.dump();
  EXPECT_EQ(progress, json({{"state", 2}, {"progress", 100}, {"errno", 0}}));
  EXPECT_FALSE(redis7().Exists("DEL_CPY_" + std::string(kA)).value_or(true));
  for (int64_t p : seen) EXPECT_TRUE(p == 0 || p == 39 || p == 79 || p == 100) << p;
  std::vector<std::string> ws_deletes;
  for (const auto& r : manager_.Requests()) {
    if (r.method == "DELETE") ws_deletes.push_back(r.path);
  }
  EXPECT_EQ(ws_deletes.size(), 25u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM project WHERE company_id = '" + std::string(kA) + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE id = '" + std::string(kA) + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM company_zone WHERE company_id = '" + std::string(kA) + "'"), 0);
  EXPECT_FALSE(redis7().Exists("workspace-e00000000000000000000003").value_or(true));
  auto deleted_ws = api("GET", cached);
  EXPECT_EQ(deleted_ws.status, 500);
  EXPECT_EQ(parsed(deleted_ws), json({{"errno", 300}, {"errmsg", "Workspace not exist"}}));

  auto gone = api("DELETE", path);
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(parsed(gone), json({{"errno", 290}, {"errmsg", "company not exist"}}));
  auto unknown = api("GET", "/zerin/delete_tasks/ffffffffffffffffffffffff");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(parsed(unknown), json({{"errno", 108}, {"errmsg", "task id not exist!"}}));
}

// Catches: a failed run reported as done or as a fresh start, its company
// row deleted anyway, and its key lapsing while the console still polls
// it (a new delete would then run the checks again beside the failed one).
TEST_F(CompaniesTest, AFailedDeletionKeepsItsTaskWhilePolled) {
  struct Case {
    const char* name;
    const char* company;
    bool refuse;  // the management service refuses the second workspace; else it keeps one
  };
  const Case cases[] = {{"refused workspace", kA, true}, {"workspace kept", kB, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    company(c.company, c.name, 1700000000, now() + 86400);
    const std::string prefix = std::string(c.company).substr(0, 20);
    for (int i = 0; i < 3; ++i) rows::Workspace(zerin(), prefix + "000" + std::to_string(i), "ws", c.company);
    if (c.refuse) {
      manager_.RefuseCall("DELETE", "/projects/:id", 2, 500, 4321, "project is locked");
    } else {
      manager_.KeepOnDelete(prefix + "0001");
    }
    const std::string path = std::string("/zerin/companies/") + c.company;
    auto started = api("DELETE", path);
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string task = parsed(started)["task_id"];

    json progress;
    ASSERT_TRUE(eventually([&] {
      progress = parsed(api("GET", "/zerin/delete_tasks/" + task));
      return progress.value("errno", 0) == 100;
    })) << progress.dump();
    EXPECT_EQ(progress, json({{"state", 1}, {"progress", 0}, {"errno", 100}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM company WHERE id = '" + std::string(c.company) + "'"), 1);
    // The poll renewed the key, and a delete answers the failed task.
    ASSERT_TRUE(redis7().Expire("DEL_CPY_" + std::string(c.company), std::chrono::seconds(60)).value_or(false));
    (void)api("GET", "/zerin/delete_tasks/" + task);
    auto ttl = redis7().Command({"TTL", "DEL_CPY_" + std::string(c.company)});
    ASSERT_TRUE(ttl.ok());
    EXPECT_GT(ttl->AsInteger().value_or(0), 3500);
    EXPECT_EQ(parsed(api("DELETE", path))["task_id"], task);
  }
  EXPECT_NE(Output().find("<Error(http:500 code:4321 reason:project is locked)>"), std::string::npos) << Output();
}

}  // namespace
}  // namespace admin::testing
