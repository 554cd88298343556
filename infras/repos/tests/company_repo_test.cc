// The company repository on the real schema: lists with figures, totals
// and daily traffic, the release of a company's groups and users, and the
// atomic company update.
#include "infras/repos/company_repo.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "domain/models/tables.h"
#include "infras/repos/tests/repo_fixture.h"
#include "infras/repos/tests/rows.h"

namespace infras::repos {
namespace {

namespace m = domain::models;
namespace q = domain::repos;
using testing_util::AdminDb;

constexpr int64_t kBeg = 1700000000;
constexpr int64_t kNow = 1700086400;

class CompanyRepoTest : public RepoTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
  platform::db::Db& report() { return db(AdminDb::kReport); }
  CompanyRepo repo() {
    return CompanyRepo(zerin(), report(), [] { return kNow; });
  }

  // Three companies: c1 "beta" with 3 users (one blacklisted), 1 workspace,
  // 2 packages (one deleted); c2 "alpha" with 1 user, 3 workspaces, 3
  // packages; c3 "gamma" with no user, 2 workspaces, no package.
  void threeCompanies() {
    rows::Company(zerin(), "c1", "beta");
    rows::Company(zerin(), "c2", "alpha");
    rows::Company(zerin(), "c3", "gamma");
    for (const char* u : {"u1", "u2", "u3"}) rows::User(zerin(), u, u, "c1");
    rows::Blacklist(zerin(), "u3");
    rows::User(zerin(), "u4", "u4", "c2");
    rows::Workspace(zerin(), "w1", "w1", "c1");
    for (const char* w : {"w2", "w3", "w4"}) rows::Workspace(zerin(), w, w, "c2");
    for (const char* w : {"w5", "w6"}) rows::Workspace(zerin(), w, w, "c3");
    rows::Package(zerin(), {"p1", "w1"});
    rows::Package(zerin(), {.id = "p2", .workspace = "w1", .deleted = true});
    for (const char* p : {"p3", "p4", "p5"}) rows::Package(zerin(), {p, "w2"});
  }

  std::vector<std::string> ids(const q::ListResult<m::Company>& list) {
    std::vector<std::string> out;
    for (const auto& c : list.rows) out.push_back(c.id);
    return out;
  }

  // Every row of the tables ReleaseSource and Update touch, as text.
  std::string snapshot() {
    std::string out;
    for (const char* sql :
         {"SELECT `sg_id`, `name` FROM `security_group` ORDER BY `id`",
          "SELECT `sg_id`, `sg_detail` FROM `security_group_detail` ORDER BY `id`",
          "SELECT `user_id`, `sg_id`, `company_role`, `company`, `company_id` FROM `user` ORDER BY `user_id`",
          "SELECT `user_id`, `operate_id` FROM `yw_black_list` ORDER BY `id`",
          "SELECT `id`, `name`, `description` FROM `company` ORDER BY `id`"}) {
      auto r = zerin().Query(sql);
      EXPECT_TRUE(r.ok()) << r.status().ToString();
      if (!r.ok()) continue;
      for (auto row : *r) {
        for (size_t i = 0; i < row.size(); ++i) out += row.String(i).value_or("NULL") + "|";
        out += "\n";
      }
      out += "--\n";
    }
    return out;
  }

  void setKey(const std::string& key) { ASSERT_TRUE(redis().Set(key, "{}").ok()); }
  bool hasKey(const std::string& key) { return redis().Exists(key).value_or(true); }
};

// Catches counts keyed by a cut company id: a workspace whose company id
// only begins with a company's id counted for it, or one whose id differs
// only by trailing blanks (equal in the database's comparison) left out.
TEST_F(CompanyRepoTest, FiguresMatchWholeCompanyIds) {
  const std::string id = "0123456789abcdef01234567";  // as long as company ids get
  rows::Company(zerin(), id, "delta");
  rows::Workspace(zerin(), "w1", "w1", id);
  rows::Workspace(zerin(), "w2", "w2", id + "  ");
  rows::Workspace(zerin(), "w3", "w3", id + "8");
  for (const char* w : {"w1", "w2", "w3"}) rows::Package(zerin(), {std::string("p") + w, w});
  q::CompanyQuery query;
  query.with_stat = true;
  auto list = repo().Find(&query);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  ASSERT_EQ(list->rows.size(), 1u);
  ASSERT_TRUE(list->rows[0].stat.has_value());
  EXPECT_EQ(list->rows[0].stat->workspaces_cnt, 2);
  EXPECT_EQ(list->rows[0].stat->packages_cnt, 2);
}

// Catches a figure sort mapped to the wrong count, blacklisted users or
// deleted packages counted in the figures, GetStat leaving them out, a
// total taken after paging, and a filter or id spliced into the SQL.
TEST_F(CompanyRepoTest, FindWithFiguresSortsAndCounts) {
  threeCompanies();
  auto r = repo();
  struct Case {
    std::string key;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"members_num", {"c3", "c2", "c1"}},    {"-packages_num", {"c2", "c1", "c3"}},
      {"workspaces_num", {"c1", "c3", "c2"}}, {"name", {"c2", "c1", "c3"}},
      {"-name", {"c3", "c1", "c2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    q::CompanyQuery query;
    query.with_stat = true;
    query.orders = {c.key};
    auto list = r.Find(&query);
    ASSERT_TRUE(list.ok()) << list.status().ToString();
    EXPECT_EQ(list->total, 3);
    EXPECT_EQ(ids(*list), c.want);
  }
  q::CompanyQuery query;
  query.with_stat = true;
  query.orders = {"name"};
  auto list = r.Find(&query);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->rows.size(), 3u);
  const auto& beta = list->rows[1];
  ASSERT_TRUE(beta.stat.has_value());
  EXPECT_EQ(beta.stat->members_cnt, 2);
  EXPECT_EQ(beta.stat->workspaces_cnt, 1);
  EXPECT_EQ(beta.stat->packages_cnt, 1);
  ASSERT_TRUE(list->rows[2].stat.has_value());
  EXPECT_EQ(list->rows[2].stat->members_cnt, 0);
  EXPECT_EQ(list->rows[2].stat->packages_cnt, 0);
  auto stat = r.GetStat("c1");
  ASSERT_TRUE(stat.ok()) << stat.status().ToString();
  EXPECT_EQ(stat->members_cnt, 3);
  EXPECT_EQ(stat->workspaces_cnt, 1);
  EXPECT_EQ(stat->packages_cnt, 2);

  // Filter and page: the total counts every match.
  q::CompanyQuery page;
  page.filter = "a";
  page.orders = {"name"};
  page.limit = 2;
  page.offset = 0;
  auto paged = r.Find(&page);
  ASSERT_TRUE(paged.ok());
  EXPECT_EQ(paged->total, 3);
  EXPECT_EQ(ids(*paged), (std::vector<std::string>{"c2", "c1"}));
  EXPECT_FALSE(paged->rows[0].stat.has_value());
  m::Json j = paged->rows[0];
  EXPECT_TRUE(j["stat"].is_null());

  std::vector<std::string> statements;
  zerin().SetTrace([&](std::string_view sql, std::span<const platform::db::Value> params) {
    statements.push_back(std::string(sql));
    ASSERT_FALSE(params.empty()) << sql;
    for (const auto& p : params) EXPECT_EQ(p.AsString().value_or(""), "%%' OR 1=1 -- %") << sql;
  });
  for (bool with_stat : {false, true}) {
    q::CompanyQuery inject;
    inject.filter = "%' OR 1=1 -- ";
    inject.with_stat = with_stat;
    auto none = r.Find(&inject);
    ASSERT_TRUE(none.ok()) << none.status().ToString();
    EXPECT_EQ(none->total, 0);
    EXPECT_TRUE(none->rows.empty());
  }
  zerin().SetTrace(nullptr);
  ASSERT_FALSE(statements.empty());
  for (const auto& s : statements) {
    EXPECT_EQ(s.find("OR 1=1"), std::string::npos) << s;
    EXPECT_NE(s.find("LIKE ?"), std::string::npos) << s;
  }
}

// Catches a window edge left out, a blacklisted user or a deleted job
// counted, another company's rows counted, and bound zones ignored.
TEST_F(CompanyRepoTest, TotalsCountTheWindowWithBothEdges) {
  rows::Company(zerin(), "c1", "beta");
  rows::Company(zerin(), "c2", "alpha");
  rows::Company(zerin(), "c3", "gamma");
  rows::User(zerin(), "u1", "u1", "c1", "", 0, kBeg);
  rows::User(zerin(), "u2", "u2", "c1", "", 0, kNow);
  rows::User(zerin(), "u3", "u3", "c1", "", 0, kBeg - 1);
  rows::User(zerin(), "u4", "u4", "c1", "", 0, kNow + 1);
  rows::User(zerin(), "u5", "u5", "c1", "", 0, kBeg);
  rows::Blacklist(zerin(), "u5");
  rows::User(zerin(), "u6", "u6", "c2", "", 0, kBeg);
  rows::Workspace(zerin(), "w1", "w1", "c1", kBeg);
  rows::Workspace(zerin(), "w2", "w2", "c1", kNow);
  rows::Workspace(zerin(), "w3", "w3", "c2", kBeg - 1);
  rows::Workspace(zerin(), "w4", "w4", "c2", kNow);
  rows::Package(zerin(), {.id = "p1", .workspace = "w1", .size = 10, .origin_size = 100, .num_files = 1});
  rows::Package(zerin(), {.id = "p2", .workspace = "w2", .size = 20, .origin_size = 200, .num_files = 2});
  rows::Package(zerin(), {.id = "p3", .workspace = "w4", .size = 40, .origin_size = 400, .num_files = 4});
  rows::PackageJob(zerin(), {.id = "j1", .package = "p1", .user = "u1", .start_at = kBeg, .finish_at = kBeg});
  rows::PackageJob(zerin(), {.id = "j2", .package = "p2", .user = "u1", .start_at = kNow, .finish_at = kNow});
  rows::PackageJob(zerin(), {.id = "j3", .package = "p2", .user = "u2", .start_at = kBeg - 1, .finish_at = kNow + 1});
  rows::PackageJob(zerin(), {.id = "j4", .package = "p1", .user = "u2", .operation = 2, .finish_at = kBeg});
  rows::PackageJob(zerin(), {.id = "j5", .package = "p1", .user = "u2", .deleted = true, .finish_at = kBeg});
  rows::PackageJob(zerin(), {.id = "j6", .package = "p3", .user = "u6", .start_at = kBeg, .finish_at = kBeg});
  rows::Zone(zerin(), "z1", "z1", 0, kBeg);
  rows::Zone(zerin(), "z2", "z2", 0, kNow);
  rows::Zone(zerin(), "z3", "z3", 0, kBeg - 1);
  rows::Zone(zerin(), "z4", "z4", 1, kBeg);
  rows::BindZone(zerin(), "c1", "z4", kBeg);
  rows::BindZone(zerin(), "c1", "z3", kBeg - 1);
  rows::LogTask(zerin(), "l1", "w1", 1, 1000, kBeg);
  rows::LogTask(zerin(), "l2", "w2", 2, 2000, kNow);
  rows::LogTask(zerin(), "l3", "w1", 1, 4000, kBeg - 1);
  rows::LogTask(zerin(), "l4", "w4", 1, 8000, kBeg);
  auto r = repo();

  auto c1 = r.GetTotals({kBeg, "c1"});
  ASSERT_TRUE(c1.ok()) << c1.status().ToString();
  EXPECT_EQ(c1->user_count, 2);
  EXPECT_EQ(c1->workspaces_count, 2);
  EXPECT_EQ(c1->packages_count, 2);  // j1 and j2
  EXPECT_EQ(c1->files_size, 300);
  EXPECT_EQ(c1->files_count, 3);
  EXPECT_EQ(c1->zones_count, 1);    // its binding made since Beg
  EXPECT_EQ(c1->storage_size, 30);  // j1, j2 by start_at (j3 started before)
  EXPECT_EQ(c1->upload_traffic, 1000);
  EXPECT_EQ(c1->download_traffic, 2000);

  auto all = r.GetTotals({kBeg, ""});
  ASSERT_TRUE(all.ok()) << all.status().ToString();
  EXPECT_EQ(all->user_count, 3);
  EXPECT_EQ(all->workspaces_count, 3);
  EXPECT_EQ(all->packages_count, 3);
  EXPECT_EQ(all->files_size, 700);
  EXPECT_EQ(all->files_count, 7);
  EXPECT_EQ(all->zones_count, 2);  // public zones only
  EXPECT_EQ(all->storage_size, 70);
  EXPECT_EQ(all->upload_traffic, 9000);
  EXPECT_EQ(all->download_traffic, 2000);

  auto c3 = r.GetTotals({kBeg, "c3"});
  ASSERT_TRUE(c3.ok());
  EXPECT_EQ(c3->zones_count, 2);  // no bindings: the public zones
  EXPECT_EQ(c3->user_count, 0);
  EXPECT_EQ(c3->upload_traffic, 0);
}

struct TrafficRow {
  const char* dt;
  const char* company;
  int64_t up, down;
};

class CompanyTrafficTest : public CompanyRepoTest {
 protected:
  void SetUp() override {
    CompanyRepoTest::SetUp();
    if (HasFatalFailure()) return;
    const TrafficRow data[] = {
        {"2020-03-04 00:00:00", "c1", 1, 10},      // end of 3 March's last hour
        {"2020-03-04 01:00:00", "c1", 2, 20},      // 4 March
        {"2020-03-05 00:00:00", "c1", 4, 40},      // 4 March's last hour
        {"2020-03-05 01:00:00", "c1", 8, 80},      // 5 March
        {"2020-03-05 01:00:00", "c2", 100, 1000},  // another company
        {"2020-03-07 00:00:00", "c1", 16, 160},    // 6 March
    };
    for (const auto& t : data) {
      auto r = report().Exec(
          "INSERT INTO `cr_overview` (`dt`, `company_id`, `traffic_up`, `traffic_down`) "
          "VALUES (?, ?, ?, ?)",
          t.dt, t.company, t.up, t.down);
      ASSERT_TRUE(r.ok()) << r.status().ToString();
    }
  }
  static constexpr int64_t kMarch4 = 1583280000;  // 2020-03-04 00:00:00 UTC
};

// Catches a row counted for the day after the hour it ends, another
// company's traffic, days taken in the process's time zone, a statement
// per day, and an endless window.
TEST_F(CompanyTrafficTest, DailyTrafficFromTheEndOfEachHour) {
  auto r = repo();
  int statements = 0;
  report().SetTrace([&](std::string_view, std::span<const platform::db::Value>) { ++statements; });
  auto days = r.GetStatTraffic({kMarch4, kMarch4 + 3 * 86400, "", "", "c1"});
  ASSERT_TRUE(days.ok()) << days.status().ToString();
  EXPECT_EQ(statements, 1);
  ASSERT_EQ(days->size(), 4u);
  const int64_t up[] = {6, 8, 16, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*days)[i].dt, kMarch4 + static_cast<int64_t>(i) * 86400) << i;
    EXPECT_EQ((*days)[i].upload_traffic, up[i]) << i;
    EXPECT_EQ((*days)[i].download_traffic, up[i] * 10) << i;
  }
  auto one = r.GetStatTraffic({kMarch4, kMarch4, "", "", "c1"});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].upload_traffic, 6);
  auto none = r.GetStatTraffic({kMarch4 + 1, kMarch4, "", "", "c1"});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto platform = r.GetStatTraffic({kMarch4 + 86400, kMarch4 + 86400, "", "", ""});
  ASSERT_TRUE(platform.ok());
  ASSERT_EQ(platform->size(), 1u);
  EXPECT_EQ((*platform)[0].upload_traffic, 108);

  // The same answer whatever the process's time zone.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "CST-8", 1);
  tzset();
  auto east = r.GetStatTraffic({kMarch4, kMarch4 + 3 * 86400, "", "", "c1"});
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(east.ok());
  ASSERT_EQ(east->size(), days->size());
  for (size_t i = 0; i < days->size(); ++i) {
    EXPECT_EQ((*east)[i].dt, (*days)[i].dt);
    EXPECT_EQ((*east)[i].upload_traffic, (*days)[i].upload_traffic);
  }

  statements = 0;
  auto year = r.GetStatTraffic({kMarch4, kMarch4 + 365 * 86400, "", "", "c1"});
  ASSERT_TRUE(year.ok());
  EXPECT_EQ(year->size(), 366u);
  auto longer = r.GetStatTraffic({kMarch4, kMarch4 + 366 * 86400, "", "", "c1"});
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.status().code(), platform::Code::kInvalid);
  EXPECT_EQ(statements, 1) << "a refused window reads nothing";
  report().SetTrace(nullptr);
}

class ReleaseSourceTest : public CompanyRepoTest {
 protected:
  void SetUp() override {
    CompanyRepoTest::SetUp();
    if (HasFatalFailure()) return;
    rows::Company(zerin(), "c1", "beta");
    rows::Company(zerin(), "c2", "alpha");
    rows::Group(zerin(), "g1", "one", "c1");
    rows::Group(zerin(), "g2", "two", "c1");
    rows::Group(zerin(), "g9", "other", "c2");
    rows::Rule(zerin(), "g1", "r1");
    rows::Rule(zerin(), "g1", "r2");
    rows::Rule(zerin(), "g2", "r3");
    rows::Rule(zerin(), "g9", "r9");
    rows::User(zerin(), "u1", "u1", "c1", "g1", 3);
    rows::User(zerin(), "u2", "u2", "c1", "g2", 2);
    rows::User(zerin(), "u3", "u3", "c1", "g1", 0);
    rows::Blacklist(zerin(), "u3");
    rows::User(zerin(), "u9", "u9", "c2", "g9", 3);
  }
};

// Catches a group, rule or membership left behind, a user blacklisted
// twice or not at all, a user left attached, company_id cleared before the
// other columns, and stale copies kept in Redis.
TEST_F(ReleaseSourceTest, ReleasesGroupsAndUsers) {
  // company_id must be the last column cleared.
  rows::Sql(zerin(),
            "CREATE TRIGGER detach_order BEFORE UPDATE ON `user` FOR EACH ROW "
            "IF NEW.company_id = '' AND OLD.company_id <> '' AND (OLD.company <> '' OR OLD.company_role <> 0) "
            "THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'company_id cleared first'; END IF");
  auto r = repo();
  ASSERT_TRUE(r.GetByID("c1").ok());
  setKey("sg-g1");
  setKey("sg-g2");
  setKey("sg-g9");
  ASSERT_TRUE(hasKey("company-c1"));
  auto s = r.ReleaseSource("c1");
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group` WHERE `company_id` = 'c1'"), 0);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group_detail` WHERE `sg_id` IN ('g1','g2')"), 0);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group_detail`"), 1);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `yw_black_list` WHERE `operate_id` = 'admin'"), 2);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `yw_black_list` WHERE `user_id` = 'u3'"), 1);
  EXPECT_EQ(rows::Count(zerin(),
                        "SELECT COUNT(*) FROM `user` WHERE `user_id` IN ('u1','u2','u3') AND `sg_id` = '' AND "
                        "`company_id` = '' AND `company` = '' AND `company_role` = 0"),
            3);
  EXPECT_EQ(rows::Count(zerin(),
                        "SELECT COUNT(*) FROM `user` WHERE `user_id` = 'u9' AND `sg_id` = 'g9' AND "
                        "`company_id` = 'c2' AND `company_role` = 3"),
            1);
  EXPECT_FALSE(hasKey("company-c1"));
  EXPECT_FALSE(hasKey("sg-g1"));
  EXPECT_FALSE(hasKey("sg-g2"));
  EXPECT_TRUE(hasKey("sg-g9"));
}

// Catches a step whose failure leaves the earlier steps' changes behind.
TEST_F(ReleaseSourceTest, AFaultAtAnyStepChangesNothing) {
  const char* triggers[] = {
      "CREATE TRIGGER fault BEFORE DELETE ON `security_group` FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'",
      "CREATE TRIGGER fault BEFORE DELETE ON `security_group_detail` FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'",
      "CREATE TRIGGER fault BEFORE UPDATE ON `user` FOR EACH ROW "
      "IF NEW.sg_id = '' AND OLD.sg_id <> '' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'; END IF",
      "CREATE TRIGGER fault BEFORE INSERT ON `yw_black_list` FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'",
      "CREATE TRIGGER fault BEFORE UPDATE ON `user` FOR EACH ROW "
      "IF NEW.company_id = '' AND OLD.company_id <> '' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'; "
      "END IF",
  };
  auto r = repo();
  const std::string before = snapshot();
  for (const char* t : triggers) {
    SCOPED_TRACE(t);
    rows::Sql(zerin(), t);
    auto s = r.ReleaseSource("c1");
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("fault"), std::string::npos) << s.ToString();
    EXPECT_EQ(snapshot(), before);
    rows::Sql(zerin(), "DROP TRIGGER fault");
  }
}

// Catches a company update whose second statement fails after the first
// was kept, and a copy dropped although nothing changed.
TEST_F(ReleaseSourceTest, UpdateIsAtomic) {
  auto r = repo();
  ASSERT_TRUE(r.GetByID("c1").ok());
  const std::string before = snapshot();
  rows::Sql(zerin(),
            "CREATE TRIGGER fault BEFORE UPDATE ON `user` FOR EACH ROW "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'");
  auto c = r.GetByID("c1");
  ASSERT_TRUE(c.ok());
  m::Company changed = *c;
  changed.name = "renamed";
  changed.description = "new";
  EXPECT_FALSE(r.Update(changed).ok());
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(hasKey("company-c1"));
  rows::Sql(zerin(), "DROP TRIGGER fault");
  ASSERT_TRUE(r.Update(changed).ok());
  EXPECT_FALSE(hasKey("company-c1"));
  auto after = r.GetByID("c1");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->name, "renamed");
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `user` WHERE `company_id` = 'c1' AND `company` = 'renamed'"), 3);
}

// Catches the role not derived from the company role, the public zones not
// offered to a company without bindings, and another company's binding
// removed with ours.
TEST_F(CompanyRepoTest, RolesZonesAndBindings) {
  rows::Company(zerin(), "c1", "beta");
  rows::Company(zerin(), "c2", "alpha");
  rows::User(zerin(), "u1", "u1", "c1");
  auto r = repo();
  struct RoleCase {
    int64_t company_role, role;
  };
  for (auto [company_role, role] : {RoleCase{0, 1}, RoleCase{2, 0}, RoleCase{3, 0}}) {
    ASSERT_TRUE(r.PutMembersRole({"u1", company_role}).ok());
    auto u = m::UserTable().Get(zerin(), "u1");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->company_role, company_role);
    EXPECT_EQ(u->role, role) << company_role;
  }
  rows::Zone(zerin(), "z1", "public-b", 0);
  rows::Zone(zerin(), "z2", "public-a", 0);
  rows::Zone(zerin(), "z3", "private", 1);
  q::ZoneQuery zq;
  zq.company_id = "c1";
  zq.orders = {"name"};
  zq.type = 1;  // not read here
  auto zones = r.GetZones(&zq);
  ASSERT_TRUE(zones.ok()) << zones.status().ToString();
  EXPECT_EQ(zones->total, 2);
  ASSERT_EQ(zones->rows.size(), 2u);
  EXPECT_EQ(zones->rows[0].id, "z2");
  ASSERT_TRUE(r.BindZone({"c1", "z3", kBeg}).ok());
  ASSERT_TRUE(r.BindZone({"c2", "z3", kBeg}).ok());
  zones = r.GetZones(&zq);
  ASSERT_TRUE(zones.ok());
  EXPECT_EQ(zones->total, 1);
  ASSERT_EQ(zones->rows.size(), 1u);
  EXPECT_EQ(zones->rows[0].id, "z3");
  q::ZoneQuery every;
  every.orders = {"-name"};
  zones = r.GetZones(&every);
  ASSERT_TRUE(zones.ok());
  EXPECT_EQ(zones->total, 3);
  ASSERT_EQ(zones->rows.size(), 3u);
  EXPECT_EQ(zones->rows[0].id, "z1");
  ASSERT_TRUE(r.UnBindZone({"c1", "z3", 0}).ok());
  auto left = r.GetBindZones("c2");
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->total, 1);
  auto gone = r.GetBindZones("c1");
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->total, 0);
  EXPECT_FALSE(r.GetMembers(nullptr).ok());
}

// Catches members without their sign-in details, blacklisted members left
// out, managers mixed with others, another company's tasks listed, a
// deleted package counted as live, and a deletion that keeps the bindings
// or the copy.
TEST_F(CompanyRepoTest, MembersTasksPackagesAndDeletion) {
  rows::Company(zerin(), "c1", "beta");
  rows::Company(zerin(), "c2", "alpha");
  rows::User(zerin(), "u1", "ann", "c1", "", 3);
  rows::User(zerin(), "u2", "bea", "c1", "", 2);
  rows::User(zerin(), "u3", "cid", "c1");
  rows::User(zerin(), "u9", "zoe", "c2", "", 3);
  rows::Blacklist(zerin(), "u3");
  rows::Login(zerin(), "u1", 1);
  rows::Workspace(zerin(), "w1", "w1", "c1");
  rows::Workspace(zerin(), "w9", "w9", "c2");
  auto r = repo();

  q::CompanyMembersQuery members;
  members.company_id = "c1";
  members.orders = {"-name"};
  auto list = r.GetMembers(&members);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  EXPECT_EQ(list->total, 3);
  ASSERT_EQ(list->rows.size(), 3u);
  EXPECT_EQ(list->rows[0].id, "u3");
  EXPECT_EQ(list->rows[2].id, "u1");
  EXPECT_EQ(list->rows[2].online, 1);
  EXPECT_EQ(list->rows[2].language, "de");
  EXPECT_EQ(list->rows[2].company_role, 3);
  EXPECT_EQ(list->rows[2].create_at, 1700000000);
  EXPECT_EQ(list->rows[1].online, 0);
  members.only_manager = true;
  list = r.GetMembers(&members);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->total, 2);
  auto admin = r.GetAdmin("c1");
  ASSERT_TRUE(admin.ok());
  EXPECT_EQ(admin->id, "u1");
  EXPECT_TRUE(q::IsNotFound(r.GetAdmin("c3").status()));
  auto byName = r.GetByName("alpha");
  ASSERT_TRUE(byName.ok());
  EXPECT_EQ(byName->id, "c2");

  rows::Task(zerin(), "t1", "u1", "f1", "p1", "w1", 1, 1);
  rows::Task(zerin(), "t2", "u1", "f1", "p1", "w1", 2, 2);
  rows::Task(zerin(), "t9", "u9", "f9", "p9", "w9", 1, 1);
  q::TransferTasksQuery tasks;
  tasks.company_id = "c1";
  auto t = r.GetTransferTasks(&tasks);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  EXPECT_EQ(t->total, 2);
  tasks.active = true;
  t = r.GetTransferTasks(&tasks);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(t->rows[0].id, "t1");
  auto all = r.GetTransferTasks(nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->total, 3);

  rows::Package(zerin(), {.id = "p1", .workspace = "w1", .deleted = true});
  auto live = r.CheckExistUndeletedPackage("c1");
  ASSERT_TRUE(live.ok());
  EXPECT_FALSE(*live);
  rows::Package(zerin(), {.id = "p2", .workspace = "w1"});
  live = r.CheckExistUndeletedPackage("c1");
  ASSERT_TRUE(live.ok());
  EXPECT_TRUE(*live);

  m::Company created;
  created.id = "c3";
  created.name = "gamma";
  created.short_name = "g";
  created.expired_at = 1800000000;
  ASSERT_TRUE(r.Create(created).ok());
  EXPECT_FALSE(r.Create(created).ok()) << "the same id twice";
  ASSERT_TRUE(r.BindZone({"c3", "z1", kBeg}).ok());
  ASSERT_TRUE(r.BindZone({"c1", "z1", kBeg}).ok());
  auto got = r.GetByID("c3");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->expired_at, 1800000000);
  rows::Sql(zerin(),
            "CREATE TRIGGER fault BEFORE DELETE ON `company_zone` FOR EACH ROW "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'");
  EXPECT_FALSE(r.Delete("c3").ok());
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `company` WHERE `id` = 'c3'"), 1);
  rows::Sql(zerin(), "DROP TRIGGER fault");
  ASSERT_TRUE(r.Delete("c3").ok());
  EXPECT_FALSE(hasKey("company-c3"));
  EXPECT_TRUE(q::IsNotFound(r.GetByID("c3").status()));
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `company_zone`"), 1);
}

// A page of the list with figures, taken from the company rows with the
// figures of the page alone, against the same list counted over every
// company (unpaged): catches figures of the wrong company, a company
// without rows given another's figures, ids compared by their exact text
// where the database ignores case and trailing blanks, another order or a
// wrong total; and more than three statements for a page.
TEST_F(CompanyRepoTest, FiguresOfAPageAreThoseOfTheWholeList) {
  threeCompanies();
  rows::Company(zerin(), "c4", "delta");
  rows::User(zerin(), "u5", "u5", "C4");   // the database's comparison ignores case
  rows::User(zerin(), "u6", "u6", "c4 ");  // and trailing blanks
  rows::Workspace(zerin(), "w7", "w7", "C4");
  rows::Package(zerin(), {"p7", "w7"});
  rows::User(zerin(), "u7", "u7", "c9");  // a company that does not exist
  rows::Sql(zerin(), "UPDATE `company` SET `create_at` = '2023-11-14 22:13:20' WHERE `id` IN ('c2', 'c4')");
  auto r = repo();
  auto figures = [](const m::Company& c) {
    return c.id + ":" +
           (c.stat ? std::to_string(c.stat->members_cnt) + "/" + std::to_string(c.stat->workspaces_cnt) + "/" +
                         std::to_string(c.stat->packages_cnt)
                   : "null");
  };
  for (const std::string key : {"create_at asc", "-create_at", "name", "-name", "id", "company.short_name"}) {
    for (const std::string filter : {"", "a"}) {
      SCOPED_TRACE(key + " / " + filter);
      q::CompanyQuery all;
      all.with_stat = true;
      all.orders = {key};
      all.filter = filter;
      auto whole = r.Find(&all);
      ASSERT_TRUE(whole.ok()) << whole.status().ToString();
      for (int64_t limit : {1, 2, 3}) {
        for (int64_t offset : {0, 1, 3}) {
          q::CompanyQuery page = all;
          page.limit = limit;
          page.offset = offset;
          int statements = 0;
          zerin().SetTrace([&](std::string_view, std::span<const platform::db::Value>) { ++statements; });
          auto got = r.Find(&page);
          zerin().SetTrace(nullptr);
          ASSERT_TRUE(got.ok()) << got.status().ToString();
          EXPECT_EQ(got->total, whole->total);
          EXPECT_LE(statements, 3);
          std::vector<std::string> want, have;
          for (size_t i = offset; i < whole->rows.size() && i < static_cast<size_t>(offset + limit); ++i) {
            want.push_back(figures(whole->rows[i]));
          }
          for (const auto& c : got->rows) have.push_back(figures(c));
          EXPECT_EQ(have, want);
        }
      }
    }
  }
  q::CompanyQuery beta;
  beta.with_stat = true;
  beta.orders = {"name"};
  beta.limit = 1;
  beta.offset = 2;
  auto delta = r.Find(&beta);
  ASSERT_TRUE(delta.ok());
  ASSERT_EQ(delta->rows.size(), 1u);
  EXPECT_EQ(figures(delta->rows[0]), "c4:2/1/1");
}

// Catches an administrator of another company, not the first in user_id
// order, one found for a company without any, and one statement per
// company.
TEST_F(CompanyRepoTest, AdministratorsOfManyCompaniesInOneRead) {
  threeCompanies();
  rows::User(zerin(), "a2", "a2", "c1", "", 3);
  rows::User(zerin(), "a1", "a1", "c1", "", 3);
  rows::User(zerin(), "a3", "a3", "C2", "", 3);
  rows::User(zerin(), "a4", "a4", "c2", "", 2);
  auto r = repo();
  int statements = 0;
  zerin().SetTrace([&](std::string_view, std::span<const platform::db::Value>) { ++statements; });
  auto admins = r.GetAdmins({"c1", "c2", "c3", "c8"});
  zerin().SetTrace(nullptr);
  ASSERT_TRUE(admins.ok()) << admins.status().ToString();
  EXPECT_EQ(statements, 1);
  for (const char* c : {"c1", "c2", "c3", "c8"}) {
    SCOPED_TRACE(c);
    auto one = r.GetAdmin(c);
    auto it = admins->find(c);
    ASSERT_EQ(one.ok(), it != admins->end());
    if (one.ok()) {
      EXPECT_EQ(it->second.id, one->id);
    }
  }
  EXPECT_EQ(admins->at("c1").id, "a1");
  EXPECT_EQ(admins->at("c2").id, "a3");
  auto none = r.GetAdmins({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The member list against the users left-joined with their sign-in rows,
// read by one statement: catches sign-in details given to the wrong user
// (ids compared by their exact text where the database ignores case), a
// page or total that differs from the joined rows' (also once a user has
// two sign-in rows), and more than three statements for a page.
TEST_F(CompanyRepoTest, MembersAreTheUsersJoinedWithTheirSignIns) {
  rows::Company(zerin(), "c1", "beta");
  const char* names[] = {"olga", "ann", "bea", "cid", "dan", "eve", "fay", "gus"};
  for (int i = 0; i < 8; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "u%d", i);
    rows::User(zerin(), id, names[i], i == 7 ? "c2" : "c1", "", i % 3 == 0 ? 2 : 0, 1700000000 + (i % 4));
  }
  rows::Login(zerin(), "u1", 1);
  rows::Login(zerin(), "U2", 1);  // the same user as far as the database goes
  rows::Sql(zerin(), "UPDATE `user_login` SET `language` = 'fr', `time_zone` = -3 WHERE `user_id` = 'U2'");
  auto r = repo();
  auto compare = [&](const std::string& phase, int most_statements) {
    for (const std::string key : {"create_at asc", "-name", "user.user_name", "email", "-create_at"}) {
      for (bool managers : {false, true}) {
        SCOPED_TRACE(phase + " " + key + (managers ? " managers" : ""));
        auto k = ParseSortKey(key);
        ASSERT_TRUE(k);
        const std::string term = k->column.find("name") != std::string::npos
                                     ? "CONVERT(`user`.`user_name` USING gbk)"
                                     : (k->table.empty() ? "" : "`" + k->table + "`.") + "`" + k->column + "`";
        auto joined = zerin().Query(
            "SELECT `user`.`user_id`, `user_login`.`state`, `user_login`.`language`, `user_login`.`time_zone` "
            "FROM `user` LEFT JOIN `user_login` ON `user_login`.`user_id` = `user`.`user_id` WHERE "
            "`user`.`company_id` = 'c1'" +
            std::string(managers ? " AND `user`.`company_role` = 2" : "") + " ORDER BY " + term +
            (k->desc ? " DESC" : "") + ", `user`.`user_id`");
        ASSERT_TRUE(joined.ok()) << joined.status().ToString();
        std::vector<std::string> want;
        for (auto row : *joined) {
          want.push_back(row.String(size_t{0}).value_or("") + ":" + std::to_string(row.Int64(1).value_or(0)) + ":" +
                         row.String(2).value_or("") + ":" + std::to_string(row.Int64(3).value_or(0)));
        }
        for (int64_t limit : {-1, 2, 3}) {
          for (int64_t offset : {0, 1, 4}) {
            if (limit < 0 && offset > 0) continue;
            q::CompanyMembersQuery members;
            members.company_id = "c1";
            members.only_manager = managers;
            members.orders = {key};
            members.limit = limit;
            members.offset = offset;
            int statements = 0;
            zerin().SetTrace([&](std::string_view, std::span<const platform::db::Value>) { ++statements; });
            auto got = r.GetMembers(&members);
            zerin().SetTrace(nullptr);
            ASSERT_TRUE(got.ok()) << got.status().ToString();
            EXPECT_EQ(got->total, static_cast<int64_t>(want.size()));
            EXPECT_LE(statements, most_statements);
            std::vector<std::string> have, slice;
            for (const auto& c : got->rows) {
              have.push_back(c.id + ":" + std::to_string(c.online) + ":" + c.language + ":" +
                             std::to_string(c.time_zone));
            }
            const size_t from = static_cast<size_t>(offset), to = limit < 0 ? want.size() : from + limit;
            for (size_t i = from; i < want.size() && i < to; ++i) slice.push_back(want[i]);
            // Rows of one user may come in either order; the test data
            // gives a user at most one row where it pages.
            EXPECT_EQ(have, slice);
          }
        }
      }
    }
  };
  compare("one sign-in row each", 3);
  rows::Login(zerin(), "u5", 0);
  rows::Login(zerin(), "u5", 0);
  compare("a user with two", 3);
}

}  // namespace
}  // namespace infras::repos
