// Test rows.
#include "infras/repos/tests/rows.h"

#include <gtest/gtest.h>

#include "domain/models/tables.h"
#include "transfer/models/tables.h"

namespace infras::repos::rows {

namespace m = domain::models;
namespace t = transfer::models;

// Seeds the test databases. Most helpers fill a model from their arguments plus fixed values and
// insert it through its table declaration; Blacklist and Login bind values into plain SQL, while
// Sql and Count run the text they are given. A refused insert is a fatal GoogleTest failure, but
// that returns from the helper alone, so the calling test runs on unless it checks for it. No
// helper looks up the ids it is given, so a row may name a parent that was never seeded.
void Sql(platform::db::Executor& db, const std::string& sql) {
  auto r = db.Exec(sql);
  ASSERT_TRUE(r.ok()) << r.status().ToString() << " in: " << sql;
}

int64_t Count(platform::db::Executor& db, const std::string& sql) {
  auto r = db.Query(sql);
  EXPECT_TRUE(r.ok()) << r.status().ToString() << " in: " << sql;
  if (!r.ok() || r->empty()) return -1;
  // A count cannot be negative, so -1 for a failed, empty or unreadable answer does not match an
  // expected number.
  return (*r)[0].Int64(0).value_or(-1);
}

void Company(platform::db::Executor& db, const std::string& id, const std::string& name) {
  m::Company c;
  c.id = id;
  c.name = name;
  c.short_name = name;
  c.account_quota = 10;
  c.create_at = 1700000000;
  auto s = m::CompanyTable().Insert(db, c);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void User(platform::db::Executor& db, const std::string& id, const std::string& name, const std::string& company,
          const std::string& sg_id, int64_t company_role, int64_t create_at) {
  m::User u;
  u.id = id;
  u.user_name = name;
  u.email = id + "@example.com";
  u.account = id;
  // Must stay equal to an entry of FixtureSecrets, or the scan in RepoTest::TearDown no longer
  // notices this password in Redis.
  u.password = "user-password-9z";
  u.company_id = company;
  // Built from the id, not read from the company row: c1 gives name-of-c1. A test can thus tell
  // this stored name from the one passed to Company.
  u.company = company.empty() ? "" : "name-of-" + company;
  u.security_group_id = sg_id;
  u.company_role = company_role;
  u.create_at = create_at;
  // One second apart, so that mixing up the two times shows: 1700000000 gives 1700000001.
  u.update_at = create_at + 1;
  auto s = m::UserTable().Insert(db, u);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void Blacklist(platform::db::Executor& db, const std::string& user_id) {
  auto r = db.Exec("INSERT INTO `yw_black_list` (`user_id`, `operate_id`) VALUES (?, 'op')", user_id);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void Login(platform::db::Executor& db, const std::string& user_id, int64_t state) {
  auto r = db.Exec("INSERT INTO `user_login` (`user_id`, `state`, `language`, `time_zone`) VALUES (?, ?, 'de', 1)",
                   user_id, state);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void Workspace(platform::db::Executor& db, const std::string& id, const std::string& name, const std::string& company,
               int64_t create_at) {
  m::Workspace w;
  w.id = id;
  w.name = name;
  w.company_id = company;
  w.create_at = create_at;
  auto s = m::WorkspaceTable().Insert(db, w);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void Member(platform::db::Executor& db, const std::string& id, const std::string& workspace, const std::string& user,
            int64_t role, const std::string& settings_id, int64_t create_at) {
  m::ProjectUser pu;
  pu.id = id;
  pu.project_id = workspace;
  pu.user_id = user;
  pu.role_id = role;
  pu.setting_id = settings_id;
  pu.create_at = create_at;
  auto s = m::ProjectUserTable().Insert(db, pu);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void Zone(platform::db::Executor& db, const std::string& id, const std::string& name, int64_t type, int64_t create_at) {
  m::Zone z;
  z.id = id;
  z.name = name;
  z.host = "http://" + id + ".example";
  // Another FixtureSecrets entry; change both together.
  z.secret_key = "zone-secret-k3y";
  z.type = type;
  z.create_at = create_at;
  auto s = m::ZoneTable().Insert(db, z);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void BindZone(platform::db::Executor& db, const std::string& company, const std::string& zone, int64_t create_at) {
  // Filled by position: company and zone are both strings, so swapping them would still compile
  // and bind the wrong way round.
  m::CompanyZone cz{company, zone, create_at};
  auto s = m::CompanyZoneTable().Insert(db, cz);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void Group(platform::db::Executor& db, const std::string& sg_id, const std::string& name, const std::string& company) {
  m::SecurityGroup g;
  g.sg_id = sg_id;
  g.name = name;
  g.company_id = company;
  auto s = m::SecurityGroupTable().Insert(db, g);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void Rule(platform::db::Executor& db, const std::string& sg_id, const std::string& rule, int64_t type) {
  // The rule's id is not set here; a test that needs it reads it back, as SaveMergesRulesById
  // does.
  m::SecurityGroupDetail d;
  d.sg_id = sg_id;
  d.sg_detail = rule;
  d.type = type;
  d.description = "about " + rule;
  auto s = m::SecurityGroupDetailTable().Insert(db, d);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void Package(platform::db::Executor& db, const PackageSpec& p) {
  t::Package row;
  row.id = p.id;
  row.project_id = p.workspace;
  // An empty title falls back to the id, so this helper cannot seed a package without a title
  // unless the id is empty too.
  row.title = p.title.empty() ? p.id : p.title;
  row.is_deleted = p.deleted;
  // The cast wraps negative sizes: -1 would be stored as 18446744073709551615.
  row.size = static_cast<uint64_t>(p.size);
  row.origin_size = static_cast<uint64_t>(p.origin_size);
  row.num_files = static_cast<int>(p.num_files);
  row.create_at = p.create_at;
  // Independent of the deleted flag: a spec that sets just deleted keeps deleted_at at 0.
  row.deleted_at = p.deleted_at;
  auto s = t::PackageTable().Insert(db, row);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void PackageJob(platform::db::Executor& db, const JobSpec& j) {
  t::PackageJob row;
  row.id = j.id;
  row.package_id = j.package;
  row.user_id = j.user;
  row.operation = j.operation;
  // State and times are not tied together; a caller that wants a consistent finished job sets both
  // state and finish_at.
  row.state = j.state;
  row.is_deleted = j.deleted;
  row.start_at = j.start_at;
  row.finish_at = j.finish_at;
  row.deleted_at = j.deleted_at;
  auto s = t::PackageJobTable().Insert(db, row);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void File(platform::db::Executor& db, const std::string& id, const std::string& package, const std::string& workspace,
          const std::string& name) {
  t::File f;
  f.id = id;
  f.package_id = package;
  f.project_id = workspace;
  f.name = name;
  auto s = t::FileTable().Insert(db, f);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void FileJob(platform::db::Executor& db, const std::string& id, const std::string& file, const std::string& package,
             const std::string& user, int operation, int64_t start_at) {
  // State is not among the arguments and keeps the model's default.
  t::FileJob j;
  j.id = id;
  j.file_id = file;
  j.package_id = package;
  j.user_id = user;
  j.operation = operation;
  j.start_at = start_at;
  auto s = t::FileJobTable().Insert(db, j);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void Task(platform::db::Executor& db, const std::string& id, const std::string& user, const std::string& file,
          const std::string& package, const std::string& workspace, int operation, int state, int64_t create_at) {
  t::Task task;
  task.id = id;
  task.user_id = user;
  task.file_id = file;
  task.package_id = package;
  task.project_id = workspace;
  task.operation = operation;
  task.state = state;
  // An address from a range reserved for documentation, so it belongs to no real host.
  task.peer_ip = "198.51.100.7";
  task.create_at = create_at;
  auto s = t::TaskTable().Insert(db, task);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void LogTask(platform::db::Executor& db, const std::string& id, const std::string& workspace, int operation,
             int64_t traffic, int64_t start_at) {
  t::LogTask l;
  l.id = id;
  // The log row names its own id as the task, so it pairs with a Task row seeded under the same
  // id.
  l.task_id = id;
  l.project_id = workspace;
  l.operation = operation;
  l.total_traffic = static_cast<uint64_t>(traffic);
  l.start_at = start_at;
  auto s = t::LogTaskTable().Insert(db, l);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

}  // namespace infras::repos::rows
