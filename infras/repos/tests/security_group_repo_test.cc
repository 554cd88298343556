// The security-group repository on the real schema: atomic writes, rule
// merging, memberships and the group copy in Redis.
#include "infras/repos/security_group_repo.h"

#include <gtest/gtest.h>

#include "infras/repos/tests/repo_fixture.h"
#include "infras/repos/tests/rows.h"

namespace infras::repos {
namespace {

namespace m = domain::models;
namespace q = domain::repos;
using testing_util::AdminDb;

// Runs SecurityGroupRepo against real tables and checks three things after each write: the rows,
// the sg- copy in Redis, and what the next GetByID answers. Rows are seeded and counted with
// direct SQL, so a stale copy cannot hide a wrong row. Failures in the middle of a write are
// forced with database triggers, which lets the tests see whether earlier statements were undone.
class SecurityGroupRepoTest : public RepoTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
  int64_t count(const std::string& sql) { return rows::Count(zerin(), sql); }
  // Tells apart a user taken out of a group (empty string), a NULL column ("NULL") and no such
  // user or a failed query ("missing").
  std::string groupOf(const std::string& user) {
    auto r = zerin().Query("SELECT `sg_id` FROM `user` WHERE `user_id` = ?", user);
    return r.ok() && !r->empty() ? (*r)[0].String(size_t{0}).value_or("NULL") : "missing";
  }
  // Id 0 marks a rule that is not stored yet; another id names an existing row. sg_id stays unset,
  // so the repository has to take it from the group.
  m::SecurityGroupDetail rule(int64_t id, const std::string& text, int64_t type, const std::string& description) {
    m::SecurityGroupDetail d;
    d.id = id;
    d.sg_detail = text;
    d.type = type;
    d.description = description;
    return d;
  }
};

// Catches a group left behind by a failing rule insert.
TEST_F(SecurityGroupRepoTest, CreateIsAtomic) {
  SecurityGroupRepo repo(zerin());
  m::SecurityGroup g;
  g.sg_id = "g1";
  g.name = "office";
  g.company_id = "c1";
  g.details = {rule(0, "10.0.0.0/8", 1, "lan"), rule(0, "refused", 1, "x")};
  // The trigger refuses one rule text and lets the other pass. In InnoDB such an error undoes the
  // failing statement alone, so rows written earlier vanish only if Create rolls its transaction
  // back.
  rows::Sql(zerin(),
            "CREATE TRIGGER fault BEFORE INSERT ON `security_group_detail` FOR EACH ROW "
            "IF NEW.sg_detail = 'refused' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'; END IF");
  auto s = repo.Create(g);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM `security_group`"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `security_group_detail`"), 0);
  rows::Sql(zerin(), "DROP TRIGGER fault");
  g.details.pop_back();
  // Reuses the id g1, which also shows that the failed attempt left nothing in the way.
  ASSERT_TRUE(repo.Create(g).ok());
  auto got = repo.GetByID("g1", true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(got->name, "office");
  ASSERT_EQ(got->details.size(), 1u);
  EXPECT_EQ(got->details[0].sg_detail, "10.0.0.0/8");
}

// Catches rules merged wrongly (a kept rule deleted, a removed one kept, a
// new one lost), a change of the type alone not stored, and a stale copy
// answered after the save.
TEST_F(SecurityGroupRepoTest, SaveMergesRulesById) {
  rows::Group(zerin(), "g1", "office", "c1");
  rows::Rule(zerin(), "g1", "kept", 1);
  rows::Rule(zerin(), "g1", "removed", 1);
  // A bystander: the last check of this test finds it gone if Save deletes rules without limiting
  // them to the group.
  rows::Rule(zerin(), "g2", "other group", 1);
  SecurityGroupRepo repo(zerin());
  auto before = repo.GetByID("g1", true);
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(before->details.size(), 2u);
  // The copy must exist before the save, or the later read would prove nothing about stale copies.
  EXPECT_TRUE(redis().Exists("sg-g1").value_or(false));
  const int64_t kept = before->details[0].id;

  int updates = 0, deletes = 0, inserts = 0;
  // Counts statements on the rule table by their first word; rfind at position 0 is a prefix test.
  zerin().SetTrace([&](std::string_view sql, std::span<const platform::db::Value>) {
    std::string s(sql);
    if (s.find("security_group_detail") == std::string::npos) return;
    updates += s.rfind("UPDATE", 0) == 0;
    deletes += s.rfind("DELETE", 0) == 0;
    inserts += s.rfind("INSERT", 0) == 0;
  });
  m::SecurityGroup g = *before;
  g.name = "office 2";
  // Against the stored rules kept and removed, this list asks for one update (new description),
  // one delete (removed is left out) and one insert (id 0). Rewriting the whole list would give
  // other counts.
  g.details = {rule(kept, "kept", 1, "new description"), rule(0, "added", 2, "new")};
  ASSERT_TRUE(repo.Save(g, true).ok());
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(inserts, 1);
  auto after = repo.GetByID("g1", true);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->name, "office 2");
  ASSERT_EQ(after->details.size(), 2u);
  EXPECT_EQ(after->details[0].id, kept);
  EXPECT_EQ(after->details[0].description, "new description");
  EXPECT_EQ(after->details[1].sg_detail, "added");

  // Only the type changes: still written.
  updates = deletes = inserts = 0;
  g = *after;
  // The second rule is sent back unchanged and must cause no statement, hence one update in total.
  g.details[0].type = 7;
  ASSERT_TRUE(repo.Save(g, true).ok());
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(deletes + inserts, 0);
  // The trace holds references to this test's local counters, so it must be cleared before they go
  // out of scope.
  zerin().SetTrace(nullptr);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM `security_group_detail` WHERE `id` = " + std::to_string(kept) + " AND `type` = 7"),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM `security_group_detail` WHERE `sg_id` = 'g2'"), 1);
}

// Catches members kept by a deleted group, a copy kept after the delete,
// a user of another group taken out by DeleteMembers, and AddMembers
// leaving a user in its old group.
TEST_F(SecurityGroupRepoTest, Memberships) {
  rows::Group(zerin(), "gA", "a", "c1");
  rows::Group(zerin(), "gB", "b", "c1");
  rows::Rule(zerin(), "gA", "r");
  rows::User(zerin(), "u1", "u1", "c1", "gA");
  rows::User(zerin(), "u2", "u2", "c1", "gB");
  rows::User(zerin(), "u3", "u3", "c1", "gB");
  rows::Blacklist(zerin(), "u3");
  SecurityGroupRepo repo(zerin());

  // u2 is named but belongs to gB, so it must stay there.
  ASSERT_TRUE(repo.DeleteMembers("gA", {"u1", "u2"}).ok());
  EXPECT_EQ(groupOf("u1"), "");
  EXPECT_EQ(groupOf("u2"), "gB");
  ASSERT_TRUE(repo.AddMembers("gA", {"u2"}).ok());
  EXPECT_EQ(groupOf("u2"), "gA");
  // An empty list must succeed; passed on as an empty IN (), it would be a syntax error in
  // MariaDB.
  ASSERT_TRUE(repo.AddMembers("gA", {}).ok());

  auto members = repo.GetMembers("gB", nullptr);
  ASSERT_TRUE(members.ok());
  EXPECT_EQ(members->total, 1);  // the blacklisted u3
  q::BaseQuery page;
  // With one member left in gA the order itself cannot show; this checks that a query with such a
  // key is accepted.
  page.orders = {"-name"};
  members = repo.GetMembers("gA", &page);
  ASSERT_TRUE(members.ok());
  EXPECT_EQ(members->total, 1);

  // Fills the copy, so that Delete has one to drop.
  ASSERT_TRUE(repo.GetByID("gA", false).ok());
  ASSERT_TRUE(repo.Delete("gA").ok());
  // The fallback is true here, so that a failed Redis call fails the check instead of passing as
  // absent.
  EXPECT_FALSE(redis().Exists("sg-gA").value_or(true));
  EXPECT_EQ(groupOf("u2"), "");
  EXPECT_EQ(groupOf("u3"), "gB");
  EXPECT_EQ(count("SELECT COUNT(*) FROM `security_group_detail` WHERE `sg_id` = 'gA'"), 0);
  EXPECT_TRUE(q::IsNotFound(repo.GetByID("gA", false).status()));
}

// Catches a failed delete or save whose earlier statements stay, and a
// copy dropped although nothing changed.
TEST_F(SecurityGroupRepoTest, FailedDeleteAndSaveChangeNothing) {
  rows::Group(zerin(), "g1", "office", "c1");
  rows::Rule(zerin(), "g1", "kept");
  rows::Rule(zerin(), "g1", "removed");
  rows::User(zerin(), "u1", "u1", "c1", "g1");
  SecurityGroupRepo repo(zerin());
  // Flattens the three tables into one text to compare before and after. Just the rules need ORDER
  // BY, as the other two tables hold a single row each.
  auto snapshot = [&] {
    std::string out;
    for (const char* sql : {"SELECT `sg_id`, `name` FROM `security_group`",
                            "SELECT `id`, `sg_detail`, `description` FROM `security_group_detail` ORDER BY `id`",
                            "SELECT `user_id`, `sg_id` FROM `user`"}) {
      auto r = zerin().Query(sql);
      // A std::string rather than a literal, because the lambda's return type is deduced and its
      // returns must agree.
      if (!r.ok()) return std::string("error");
      for (auto row : *r) {
        for (size_t i = 0; i < row.size(); ++i) out += row.String(i).value_or("NULL") + "|";
      }
      out += "\n";
    }
    return out;
  };
  auto g = repo.GetByID("g1", true);
  ASSERT_TRUE(g.ok());
  const std::string before = snapshot();
  // Deleting the group has to clear u1's membership with an update, which fails here; group and
  // rules must then still be there.
  rows::Sql(zerin(),
            "CREATE TRIGGER fault BEFORE UPDATE ON `user` FOR EACH ROW "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'");
  EXPECT_FALSE(repo.Delete("g1").ok());
  EXPECT_EQ(snapshot(), before);
  rows::Sql(zerin(), "DROP TRIGGER fault");
  rows::Sql(zerin(),
            "CREATE TRIGGER fault BEFORE INSERT ON `security_group_detail` FOR EACH ROW "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'fault'");
  m::SecurityGroup changed = *g;
  changed.name = "renamed";
  // Mixes an update, a delete and an insert, of which the trigger refuses the insert alone; the
  // other two must be undone with it.
  changed.details = {rule(g->details[0].id, "kept", 0, "changed"), rule(0, "new", 0, "")};
  EXPECT_FALSE(repo.Save(changed, true).ok());
  EXPECT_EQ(snapshot(), before);
  // Checked before another GetByID, which could fill the copy again and hide that it was dropped.
  EXPECT_TRUE(redis().Exists("sg-g1").value_or(false));
  rows::Sql(zerin(), "DROP TRIGGER fault");
}

// Catches a missing company failing the list, rules not attached, and a
// filter spliced into the SQL.
TEST_F(SecurityGroupRepoTest, FindWithExpansions) {
  rows::Company(zerin(), "c1", "one");
  rows::Group(zerin(), "g1", "beta", "c1");
  // No company row has the id gone, so this group must be listed with an empty company.
  rows::Group(zerin(), "g2", "alpha", "gone");
  rows::Rule(zerin(), "g1", "r1");
  SecurityGroupRepo repo(zerin());
  q::SecurityGroupQuery query;
  query.with_detail = true;
  query.with_company = true;
  query.orders = {"name"};
  auto list = repo.Find(&query);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  ASSERT_EQ(list->rows.size(), 2u);
  // Sorted by name, alpha (g2) comes before beta (g1).
  EXPECT_EQ(list->rows[0].sg_id, "g2");
  EXPECT_FALSE(list->rows[0].company.has_value());
  ASSERT_TRUE(list->rows[1].company.has_value());
  EXPECT_EQ(list->rows[1].company->name, "one");
  EXPECT_EQ(list->rows[1].details.size(), 1u);
  // Spliced into the statement, the quote would end the literal and OR 1=1 would match both
  // groups. Taken as plain text it fits neither name, so the total is 0.
  query.filter = "%' OR 1=1 -- ";
  list = repo.Find(&query);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->total, 0);
  query.filter = "";
  // The same query object is reused, so the filter is emptied first and the company alone narrows
  // the two groups to g1.
  query.company_id = "c1";
  list = repo.Find(&query);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->total, 1);
}

}  // namespace
}  // namespace infras::repos
