// The administrator and blacklist repositories on the real schema.
#include <gtest/gtest.h>

#include "domain/models/tables.h"
#include "infras/repos/background_repo.h"
#include "infras/repos/blacklist_repo.h"
#include "infras/repos/tests/repo_fixture.h"

namespace infras::repos {
namespace {

namespace m = domain::models;
using testing_util::AdminDb;

class AdminReposTest : public RepoTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
  BackgroundRepo background() { return BackgroundRepo(db(AdminDb::kAdmin), zerin()); }

  void addUser(const std::string& id, const std::string& name, const std::string& email, const std::string& company) {
    m::User u;
    u.id = id;
    u.user_name = name;
    u.email = email;
    u.account = id;
    u.password = FixtureSecrets()[1];
    u.company_id = company;
    u.create_at = 1700000000;
    ASSERT_TRUE(m::UserTable().Insert(zerin(), u).ok());
  }
  m::AuthUser admin(const std::string& name, const std::string& email) {
    m::AuthUser a;
    a.user_name = name;
    a.email = email;
    a.password = FixtureSecrets()[0];
    a.is_superuser = true;
    a.date_joined = 1700000000;
    return a;
  }
};

// Catches a wrong id answered for a new administrator, or a failure
// answered with an id.
TEST_F(AdminReposTest, CreateAuthUserAnswersTheNewIdOrMinusOne) {
  auto repo = background();
  auto [id1, s1] = repo.CreateAuthUser(admin("root", "r@x"));
  ASSERT_TRUE(s1.ok()) << s1.ToString();
  auto [id2, s2] = repo.CreateAuthUser(admin("root", "r@x"));  // the same pair again
  ASSERT_TRUE(s2.ok()) << s2.ToString();
  EXPECT_GT(id2, id1);
  auto got = repo.GetAuthUserById(std::to_string(id2));
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(got->user_name, "root");
  EXPECT_EQ(got->password, FixtureSecrets()[0]);
  EXPECT_FALSE(got->is_staff);
  EXPECT_FALSE(got->is_active);
  EXPECT_EQ(got->date_joined, 1700000000);
  auto [bad, s3] = repo.CreateAuthUser(admin(std::string(300, 'n'), "x@x"));  // too long for the column
  EXPECT_FALSE(s3.ok());
  EXPECT_EQ(bad, -1);
  EXPECT_TRUE(domain::repos::IsNotFound(repo.GetAuthUserById("999999").status()));
  EXPECT_TRUE(domain::repos::IsNotFound(repo.GetAuthUserByName("nobody").status()));
}

// Catches a platform user's e-mail counted free, a user name counted as an
// administrator's, and an address differing only in case counted taken.
TEST_F(AdminReposTest, EmailAndNameChecks) {
  auto repo = background();
  ASSERT_TRUE(repo.CreateAuthUser(admin("root", "Root@x")).second.ok());
  addUser("u1", "ann", "ann@x", "c1");
  auto e = repo.CheckEmailIsExist("ann@x");
  ASSERT_TRUE(e.ok()) << e.status().ToString();
  EXPECT_TRUE(e->found);
  ASSERT_TRUE(e->user.has_value());
  EXPECT_EQ(e->user->id, "u1");
  auto admin_mail = repo.CheckEmailIsExist("Root@x");
  ASSERT_TRUE(admin_mail.ok());
  EXPECT_TRUE(admin_mail->found);
  EXPECT_TRUE(admin_mail->admin.has_value());
  for (const char* free : {"root@x", "ANN@x", "nobody@x"}) {
    auto r = repo.CheckEmailIsExist(free);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->found) << free;
  }
  auto n = repo.CheckNameIsExist("ann");
  ASSERT_TRUE(n.ok());
  EXPECT_FALSE(n->found);
  auto root = repo.CheckNameIsExist("root");
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(root->found);
  EXPECT_FALSE(repo.CheckNameIsExist("ROOT")->found);
}

// Catches the edits writing other columns or other rows.
TEST_F(AdminReposTest, UpdatesAndDeletion) {
  auto repo = background();
  auto [id, s] = repo.CreateAuthUser(admin("a", "a@x"));
  ASSERT_TRUE(s.ok());
  auto [other, s2] = repo.CreateAuthUser(admin("b", "b@x"));
  ASSERT_TRUE(s2.ok());
  m::AuthUser edit;
  edit.id = id;
  edit.user_name = "a2";
  edit.email = "a2@x";
  edit.last_login = 1700000500;
  edit.password = "new-hash";
  ASSERT_TRUE(repo.UpdateAuthUser(edit).ok());
  ASSERT_TRUE(repo.UpdateAuthUserLoginTime(edit).ok());
  ASSERT_TRUE(repo.AlterPassword(edit).ok());
  auto got = repo.GetAuthUserByName("a2");
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(got->email, "a2@x");
  EXPECT_EQ(got->last_login, 1700000500);
  EXPECT_EQ(got->password, "new-hash");
  EXPECT_EQ(repo.GetAuthUserById(std::to_string(other))->user_name, "b");
  ASSERT_TRUE(repo.DeleteAuthUser(std::to_string(id)).ok());
  ASSERT_TRUE(repo.DeleteAuthUser(std::to_string(id)).ok());  // nothing left: no error
  auto all = repo.Administrators(nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->total, 1);
}

// Catches sort keys applied to the administrators, and a page total that
// counts the page.
TEST_F(AdminReposTest, AdministratorsIgnoreSortKeys) {
  auto repo = background();
  for (const char* n : {"c", "a", "b"}) ASSERT_TRUE(repo.CreateAuthUser(admin(n, std::string(n) + "@x")).second.ok());
  domain::repos::Query q;
  auto plain = repo.Administrators(&q);
  q.orders = {"username", "-id"};
  auto sorted = repo.Administrators(&q);
  ASSERT_TRUE(plain.ok() && sorted.ok());
  ASSERT_EQ(sorted->rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sorted->rows[i].user_name, plain->rows[i].user_name);
  q.limit = 2;
  q.offset = 0;
  auto page = repo.Administrators(&q);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->total, 3);
}

// Catches a descending key ignored, or a malformed key used, on the mail
// records.
TEST_F(AdminReposTest, NotificationRecordsSortByCheckedKeys) {
  ASSERT_TRUE(
      zerin().Exec("INSERT INTO `notification_record` (`title`, `state`) VALUES ('b', 1), ('a', 0), ('c', 1)").ok());
  auto repo = background();
  domain::repos::Query q;
  q.orders = {"-title", "x;y"};
  auto r = repo.GetNotificationRecord(&q);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  ASSERT_EQ(r->rows.size(), 3u);
  EXPECT_EQ(r->rows[0].title, "c");
  EXPECT_EQ(r->rows[2].title, "a");
  q.orders = {"state", "title"};
  auto up = repo.GetNotificationRecord(&q);
  ASSERT_TRUE(up.ok()) << up.status().ToString();
  ASSERT_EQ(up->rows.size(), 3u);
  EXPECT_EQ(up->rows[0].title, "a");
  EXPECT_EQ(up->rows[2].title, "c");
  EXPECT_EQ(r->total, 3);
  EXPECT_NE(r->rows[0].create_at, 0);  // the table's own default
}

// Catches a list that continues after a failed entry, or rolls back the
// ones before it.
TEST_F(AdminReposTest, BulkAddsStopsAtTheFirstFailure) {
  BlacklistRepo repo(zerin());
  std::vector<m::Blacklist> entries(3);
  entries[0].user_id = "u1";
  entries[0].operate_id = "admin";
  entries[1].user_id = "u2";
  entries[1].operate_id = std::string(40, 'x');  // wider than the column
  entries[2].user_id = "u3";
  entries[2].operate_id = "admin";
  EXPECT_FALSE(repo.BulkAdds(entries).ok());
  auto all = repo.Find(nullptr);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->rows.size(), 1u);
  EXPECT_EQ(all->rows[0].user_id, "u1");
}

// Catches entries of other companies listed or counted, a lost user, and
// user details read for a list without a query.
TEST_F(AdminReposTest, BlacklistFindByCompany) {
  addUser("u1", "ann", "u1@x", "c1");
  addUser("u2", "bob", "u2@x", "c2");
  addUser("u3", "cat", "u3@x", "c1");
  BlacklistRepo repo(zerin());
  for (const char* u : {"u1", "u2", "u3"}) {
    m::Blacklist b;
    b.user_id = u;
    b.operate_id = "admin";
    b.operate_at = 1700000000;
    ASSERT_TRUE(repo.BulkAdd(b).ok());
  }
  domain::repos::BlacklistQuery q;
  q.company_id = "c1";
  q.orders = {"-name"};
  auto c1 = repo.Find(&q);
  ASSERT_TRUE(c1.ok()) << c1.status().ToString();
  EXPECT_EQ(c1->total, 2);
  ASSERT_EQ(c1->rows.size(), 2u);
  EXPECT_EQ(c1->rows[0].user_id, "u3");  // "cat" before "ann" descending
  ASSERT_TRUE(c1->rows[0].user_info.has_value());
  EXPECT_EQ(c1->rows[0].user_info->user_name, "cat");
  EXPECT_EQ(c1->rows[0].operated_at, 1700000000);
  q.filter = "an";
  auto ann = repo.Find(&q);
  ASSERT_TRUE(ann.ok());
  EXPECT_EQ(ann->total, 1);
  auto all = repo.Find(nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->total, 3);
  for (const auto& e : all->rows) EXPECT_FALSE(e.user_info.has_value());
  ASSERT_TRUE(repo.BulkDelete({"u1", "u2"}).ok());
  ASSERT_TRUE(repo.BulkDelete({}).ok());
  EXPECT_EQ(repo.Find(nullptr)->total, 1);
}

}  // namespace
}  // namespace infras::repos
