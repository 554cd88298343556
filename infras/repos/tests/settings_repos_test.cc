// The settings, mail-server and zone repositories on the real schema.
#include <thread>

#include <gtest/gtest.h>

#include "domain/models/tables.h"
#include "infras/repos/settings_repos.h"
#include "infras/repos/tests/repo_fixture.h"

namespace infras::repos {
namespace {

namespace m = domain::models;
using testing_util::AdminDb;

class SettingsReposTest : public RepoTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
};

// Catches two back ends starting together storing two different system
// ids, and the id read from the database again once cached.
TEST_F(SettingsReposTest, SystemIdIsSetOnceAndShared) {
  ASSERT_TRUE(zerin().Exec("INSERT INTO `server_config` (`id`, `system_id`, `server_name`) VALUES (1, '', 's')").ok());
  auto a = platform::db::Db::Open(config(AdminDb::kZerin));
  auto b = platform::db::Db::Open(config(AdminDb::kZerin));
  ASSERT_TRUE(a.ok() && b.ok());
  ServerConfigRepo ra(**a), rb(**b);
  platform::Result<m::ServerConfig> ga(platform::Code::kInternal, ""), gb(platform::Code::kInternal, "");
  std::thread ta([&] { ga = ra.GetServerConfig(); });
  std::thread tb([&] { gb = rb.GetServerConfig(); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ga.ok()) << ga.status().ToString();
  ASSERT_TRUE(gb.ok()) << gb.status().ToString();
  EXPECT_EQ(ga->system_id.size(), 36u);
  EXPECT_EQ(ga->system_id, gb->system_id);
  auto stored = zerin().Query("SELECT `system_id` FROM `server_config`");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ((*stored)[0].String(0).value_or(""), ga->system_id);
  int statements = 0;
  (*a)->SetTrace([&](std::string_view, std::span<const platform::db::Value>) { ++statements; });
  auto again = ra.GetServerConfig();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->system_id, ga->system_id);
  EXPECT_EQ(statements, 0);
}

// Catches an edit that leaves the old copy, or writes one column only.
TEST_F(SettingsReposTest, EditServerConfigDropsTheCopy) {
  ASSERT_TRUE(zerin().Exec("INSERT INTO `server_config` (`id`, `system_id`) VALUES (1, 'sid')").ok());
  ServerConfigRepo repo(zerin());
  ASSERT_TRUE(repo.GetServerConfig().ok());
  ASSERT_TRUE(repo.EditServerConfig("host1", "name1").ok());
  auto got = repo.GetServerConfig();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->host_name, "host1");
  EXPECT_EQ(got->server_name, "name1");
  EXPECT_EQ(got->system_id, "sid");
}

// Catches a drop that leaves the copy of the settings row, or fails
// without one.
TEST_F(SettingsReposTest, ServerConfigCacheDropsTheCopy) {
  ASSERT_TRUE(zerin().Exec("INSERT INTO `server_config` (`id`, `system_id`) VALUES (1, 'sid')").ok());
  ServerConfigRepo repo(zerin());
  ASSERT_TRUE(repo.GetServerConfig().ok());
  ASSERT_EQ(ttl("serverconfig"), 300);
  RedisServerConfigCache cache;
  cache.Drop();
  EXPECT_EQ(ttl("serverconfig"), -2);
  cache.Drop();
  ASSERT_TRUE(zerin().Exec("UPDATE `server_config` SET `server_name` = 'renamed'").ok());
  auto got = repo.GetServerConfig();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->server_name, "renamed");
}

// Catches the mail password reaching Redis, an edit that loses the stored
// password, and update_at not moving.
TEST_F(SettingsReposTest, MailServerIsReadFromTheDatabaseEachTime) {
  int64_t now = 1700000000;
  SmtpServerRepo repo(zerin(), [&] { return now; });
  EXPECT_TRUE(domain::repos::IsNotFound(repo.Find().status()));
  m::SmtpServer s;
  s.is_enable = true;
  s.host = "smtp.x";
  s.port = 465;
  s.account = "a@x";
  s.password = FixtureSecrets()[3];
  ASSERT_TRUE(repo.Create(s).ok());
  auto found = repo.Find();
  ASSERT_TRUE(found.ok()) << found.status().ToString();
  EXPECT_EQ(found->password, FixtureSecrets()[3]);
  EXPECT_EQ(found->create_at, 1700000000);
  now += 60;
  m::SmtpServer edit = *found;  // the console's edit merged onto the stored row
  edit.host = "smtp2.x";
  ASSERT_TRUE(repo.Update(edit).ok());
  ASSERT_TRUE(zerin().Exec("UPDATE `mail_server_config` SET `port` = 587").ok());  // changed elsewhere
  auto after = repo.Find();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->host, "smtp2.x");
  EXPECT_EQ(after->port, 587);
  EXPECT_EQ(after->password, FixtureSecrets()[3]);
  EXPECT_EQ(after->update_at, 1700000060);
  // TearDown checks that no "smtpserver" key and no password is in Redis.
}

class ZoneRepoTest : public SettingsReposTest {
 protected:
  void SetUp() override {
    SettingsReposTest::SetUp();
    if (HasFatalFailure()) return;
    struct Z {
      const char* id;
      const char* name;
      const char* description;
      int type;
    };
    for (const Z& z : {Z{"z1", "east", "public one", 0}, Z{"z2", "west", "public two", 0},
                       Z{"z3", "private", "own zone", 1}, Z{"z4", "spare", "other", 1}}) {
      ASSERT_TRUE(zerin()
                      .Exec("INSERT INTO `zone` (`id`, `name`, `host`, `description`, `secret_key`, `type`) "
                            "VALUES (?, ?, ?, ?, ?, ?)",
                            z.id, z.name, std::string("http://") + z.id, z.description, FixtureSecrets()[2], z.type)
                      .ok());
    }
    ASSERT_TRUE(zerin().Exec("INSERT INTO `company_zone` (`company_id`, `zone_id`) VALUES ('c-own', 'z3')").ok());
  }
  std::vector<std::string> ids(const domain::repos::ZoneQuery& q, int64_t* total) {
    ZoneRepo repo(zerin());
    auto r = repo.Find(&q);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    std::vector<std::string> out;
    if (!r.ok()) return out;
    *total = r->total;
    for (const auto& z : r->rows) out.push_back(z.id);
    return out;
  }
};

struct ZoneCase {
  std::string company;
  std::optional<int64_t> type;
  std::string filter;
  std::vector<std::string> want;
};

// Catches a company without zones seeing private ones (or none), a company
// with zones seeing the public ones, the type applied with a company, and
// a filter that misses a column.
TEST_F(ZoneRepoTest, CompanySeesItsZonesOrThePublicOnes) {
  const ZoneCase cases[] = {
      {"c-none", std::nullopt, "", {"z1", "z2"}},
      {"c-own", std::nullopt, "", {"z3"}},
      {"c-none", 1, "", {"z1", "z2"}},
      {"c-own", 0, "", {"z3"}},
      {"", 1, "", {"z3", "z4"}},
      {"", std::nullopt, "z4", {"z4"}},
      {"", std::nullopt, "wes", {"z2"}},
      {"", std::nullopt, "own", {"z3"}},
      {"c-none", std::nullopt, "two", {"z2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.company + "/" + (c.type ? std::to_string(*c.type) : "-") + "/" + c.filter);
    domain::repos::ZoneQuery q;
    q.company_id = c.company;
    q.type = c.type;
    q.filter = c.filter;
    q.orders = {"id"};
    int64_t total = -1;
    EXPECT_EQ(ids(q, &total), c.want);
    EXPECT_EQ(total, static_cast<int64_t>(c.want.size()));
  }
  ZoneRepo repo(zerin());
  auto all = repo.Find(nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->total, 4);
  auto one = repo.GetById("z3");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->secret_key, FixtureSecrets()[2]);  // the database read has it; nothing caches it
  EXPECT_TRUE(domain::repos::IsNotFound(repo.GetById("nope").status()));
}

}  // namespace
}  // namespace infras::repos
