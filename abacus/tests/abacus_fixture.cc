// The service's test world.
#include "abacus/tests/abacus_fixture.h"

#include <algorithm>
#include <thread>

#include "platform/http/client.h"
#include "testing/env.h"

namespace abacus::testing {

using namespace std::chrono_literals;
using testing_util::AdminDb;

void SetKey(Profile& p, const std::string& section, const std::string& key, const std::string& value) {
  auto s = std::find_if(p.begin(), p.end(), [&](const auto& e) { return e.first == section; });
  if (s == p.end()) {
    p.push_back({section, {}});
    // push_back may have moved the elements and made s invalid, so the iterator is taken anew.
    s = p.end() - 1;
  }
  for (auto& kv : s->second) {
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  }
  s->second.push_back({key, value});
}

// Drops the key from each section of that name; a section left without keys stays in the profile,
// and a missing key or section changes nothing.
void EraseKey(Profile& p, const std::string& section, const std::string& key) {
  for (auto& s : p) {
    if (s.first != section) continue;
    std::erase_if(s.second, [&](const auto& kv) { return kv.first == key; });
  }
}

void EraseSection(Profile& p, const std::string& section) {
  std::erase_if(p, [&](const auto& e) { return e.first == section; });
}

int64_t Fig(const nlohmann::json& j, const char* name) {
  // contains must come before the indexing, as a const JSON object may not be indexed with a
  // missing key. A non-integer such as 1.0 or "1" gives -1 too.
  if (!j.is_object() || !j.contains(name) || !j[name].is_number_integer()) return -1;
  return j[name].get<int64_t>();
}

// ------------------------------------------------------------------ Service

std::string Service::Log() const { return testing_util::TempDir::Read(log_path_); }

// Polls the log every 20 ms until "Run..." appears, the process ends or the limit passes. The
// listener lines are logged before "Run...", so the same copy of the log holds both ports, unless
// web_loglevel is below 6 and hides them; then the result is false.
bool Service::WaitReady(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::string log = Log();
    if (log.find("Run...") != std::string::npos) {
      auto portAfter = [&](const std::string& what) {
        size_t at = log.find(what);
        if (at == std::string::npos) return 0;
        // Skips past " on " and takes the number after the next colon: "http listening on
        // localhost:4123" gives 4123.
        size_t colon = log.find(':', log.find(" on ", at) + 4);
        return std::atoi(log.c_str() + colon + 1);
      };
      https_ = log.find("] https listening on ") != std::string::npos;
      // The leading "] " keeps the public search from matching inside "internal http listening
      // on", where "http" follows a space.
      port_ = portAfter(https_ ? "] https listening on " : "] http listening on ");
      internal_port_ = portAfter("] internal http listening on ");
      return port_ > 0 && internal_port_ > 0;
    }
    if (child_->WaitExit(0ms)) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Answer Service::call(int port, bool https, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  platform::http::ClientRequest r;
  r.url = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + target;
  // Lets the call succeed with a certificate that no known authority signed.
  r.verify_tls = false;
  r.timeout = 30s;
  for (const auto& h : headers) r.headers.emplace(h.first, h.second);
  auto got = platform::http::Call(r);
  Answer a;
  if (!got.ok()) return a;
  a.status = got->status;
  a.body = got->body;
  // With false as third argument a parse error throws nothing and gives a discarded value, turned
  // into null below; an empty body ends up as null as well.
  a.json = nlohmann::json::parse(a.body, nullptr, false);
  if (a.json.is_discarded()) a.json = nullptr;
  return a;
}

Answer Service::Get(const std::string& target, const std::string& token, const std::string& auth_type) {
  std::vector<std::pair<std::string, std::string>> h;
  if (!auth_type.empty()) h.push_back({"x-us-authtype", auth_type});
  if (!token.empty()) h.push_back({"x-us-token", token});
  return call(port_, https_, target, h);
}

Answer Service::GetInternal(const std::string& target) { return call(internal_port_, false, target, {}); }

// ------------------------------------------------------------------ fixture

void AbacusTest::SetUp() {
  auto d = testing_util::AdminDatabases::Create();
  ASSERT_TRUE(d.ok()) << d.status().ToString();
  dbs_ = std::move(d).value();
  auto c = testing_util::RedisDbClaim::AcquireIndex(4, 120s);
  ASSERT_TRUE(c.ok()) << c.status().ToString();
  claim_.emplace(std::move(c).value());
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(4));
  ASSERT_TRUE(pool.ok()) << pool.status().ToString();
  cache_.emplace(std::move(pool).value());
  ASSERT_TRUE(cache_->FlushDB().ok());
  ASSERT_TRUE(auth_.Start().ok());
  // Authorises by default, so a test that is not about authentication need not set a reply.
  auth_.Answer("GET", "/auth", {200, {}, R"({"error":0,"ret":1})"});
  dir_.Write("log.xml", "<logger level=\"trace\"><file path=\"" + LogPath() + "\"/></logger>");
  WriteProfile(DefaultProfile());
}

void AbacusTest::TearDown() {
  auth_.Stop();
  // Flushed while the claim on database 4 is still held, so the keys of another test that claims
  // it next are not touched.
  if (cache_) (void)cache_->FlushDB();
  cache_.reset();
  claim_.reset();
  dbs_.reset();
}

std::string AbacusTest::Dsn(AdminDb which) const {
  auto a = testing_util::MysqlAddr();
  return testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + a.host + ":" +
         std::to_string(a.port) + ")/" + dbs_->name(which) + "?charset=utf8mb4";
}

std::string AbacusTest::RedisUrl(int db) const {
  auto a = testing_util::RedisAddr();
  return "redis://" + a.host + ":" + std::to_string(a.port) + "/" + std::to_string(db);
}

// Port 0 lets the system choose free ports, which WaitReady reads back from the log. Needs dbs_
// and a started auth_, so it cannot be called before SetUp has made them.
Profile AbacusTest::DefaultProfile() const {
  return {
      {"abacus", {{"auth_mode", "true"}, {"log_file", dir_.File("log.xml")}}},
      {"db_log", {{"url", Dsn(AdminDb::kLog)}, {"max_open_conns", "20"}, {"max_idle_conns", "4"}}},
      {"db_report", {{"url", Dsn(AdminDb::kReport)}, {"max_open_conns", "20"}, {"max_idle_conns", "4"}}},
      {"db_user", {{"url", Dsn(AdminDb::kZerin)}, {"max_open_conns", "20"}, {"max_idle_conns", "4"}}},
      {"redis", {{"url", RedisUrl(4)}}},
      {"http", {{"addr", "127.0.0.1:0"}, {"internal_addr", "127.0.0.1:0"}, {"show_rsp", "true"}}},
      {"url",
       {{"url_get_project_list", "http://127.0.0.1:1/projects"},
        {"url_get_unfinished_task_traffic", "http://127.0.0.1:1/traffic"},
        {"url_auth_zerin", auth_.BaseUrl() + "/auth"}}},
  };
}

void AbacusTest::WriteProfile(const Profile& p) {
  std::string text;
  for (const auto& [section, keys] : p) {
    text += "[" + section + "]\n";
    for (const auto& [k, v] : keys) text += k + " = " + v + "\n";
  }
  dir_.Write("config/profile.ini", text);
}

std::unique_ptr<Service> AbacusTest::Start() {
  // The log of an earlier run would still contain "Run..." and its old ports, and WaitReady would
  // take them for those of the new process.
  std::remove(LogPath().c_str());
  std::vector<std::string> argv{ABACUS_BIN, "--conf-dir", dir_.path()};
  auto child = std::make_unique<testing_util::ChildProcess>(argv, dir_.path(),
                                                            dir_.File("out-" + std::to_string(++seq_) + ".txt"));
  return std::make_unique<Service>(std::move(child), LogPath());
}

std::unique_ptr<Service> AbacusTest::StartReady() {
  auto s = Start();
  EXPECT_TRUE(s->WaitReady()) << s->Output() << "\n" << s->Log();
  return s;
}

int AbacusTest::RunToExit(std::string* output, std::string* log) {
  auto s = Start();
  // An empty result means the process was still running after 30 s and becomes -100, which is no
  // exit status.
  auto st = s->process().WaitExit(30s);
  *output = s->Output();
  *log = s->Log();
  return st.value_or(-100);
}

// A failed ASSERT returns from this helper only; the calling test is marked as failed but goes on
// with its next statement.
void AbacusTest::exec(platform::db::Db& db, const std::string& sql, const std::vector<platform::db::Value>& args) {
  auto r = db.ExecV(sql, args);
  ASSERT_TRUE(r.ok()) << r.status().ToString() << "\n" << sql;
}

namespace {

// Columns "user_id" and "dt" give "(user_id, dt) VALUES (?, ?)". Names are put into the text as
// they are and values are bound, so the caller's arguments must be in column order.
std::string insertSql(const std::string& table, std::vector<std::string> columns) {
  std::string cols, marks;
  for (const auto& c : columns) {
    cols += (cols.empty() ? "" : ", ") + c;
    marks += marks.empty() ? "?" : ", ?";
  }
  return "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
}

}  // namespace

void AbacusTest::AddRootHour(const std::string& root, const std::string& dt, const Figures& figures) {
  std::vector<std::string> cols{"user_id", "dt"};
  std::vector<platform::db::Value> args{platform::db::Value(root), platform::db::Value(dt)};
  // Column and value are appended in the same pass, which keeps them paired.
  for (const auto& [c, v] : figures) {
    cols.push_back(c);
    args.emplace_back(v);
  }
  exec(reportDb(), insertSql("cr_data_by_root_user_hour", cols), args);
}

void AbacusTest::AddProjectHour(const std::string& project, const std::string& user, const std::string& dt,
                                const Figures& figures) {
  std::vector<std::string> cols{"project_id", "user_id", "dt"};
  std::vector<platform::db::Value> args{platform::db::Value(project), platform::db::Value(user),
                                        platform::db::Value(dt)};
  for (const auto& [c, v] : figures) {
    cols.push_back(c);
    args.emplace_back(v);
  }
  exec(reportDb(), insertSql("cr_data_by_project_user_hour", cols), args);
}

void AbacusTest::AddOverview(const std::string& company, const std::string& dt, const Figures& figures) {
  std::vector<std::string> cols{"company_id", "dt"};
  std::vector<platform::db::Value> args{platform::db::Value(company), platform::db::Value(dt)};
  for (const auto& [c, v] : figures) {
    cols.push_back(c);
    args.emplace_back(v);
  }
  exec(reportDb(), insertSql("cr_overview", cols), args);
}

// Roles 2 and 3 make the user an administrator in MaySeeProject, provided that the company is not
// empty.
void AbacusTest::AddUser(const std::string& id, const std::string& company, int company_role) {
  exec(userDb(), "INSERT INTO user (user_id, user_name, password, company_id, company_role) VALUES (?, ?, 'x', ?, ?)",
       {platform::db::Value(id), platform::db::Value("name-" + id), platform::db::Value(company),
        platform::db::Value(int64_t{company_role})});
}

void AbacusTest::AddProject(const std::string& id, const std::string& company, const std::string& creator) {
  exec(userDb(), "INSERT INTO project (id, name, company_id, creater) VALUES (?, ?, ?, ?)",
       {platform::db::Value(id), platform::db::Value("name-" + id), platform::db::Value(company),
        platform::db::Value(creator)});
}

// MaySeeProject asks only whether such a row exists, so `role` has no influence there.
void AbacusTest::AddMember(const std::string& project, const std::string& user, int role) {
  exec(userDb(), "INSERT INTO project_user (id, user_id, project_id, role_id) VALUES (?, ?, ?, ?)",
       {platform::db::Value(project + "-" + user), platform::db::Value(user), platform::db::Value(project),
        platform::db::Value(int64_t{role})});
}

// seq_ also numbers the task hours and the output files, so ids do not repeat within a test.
void AbacusTest::AddLogOp(const std::string& op_user, const std::string& company, const std::string& at) {
  exec(logDb(), "INSERT INTO log_op (id, operator_id, action, company_id, operation_at) VALUES (?, ?, 1, ?, ?)",
       {platform::db::Value("op" + std::to_string(++seq_)), platform::db::Value(op_user), platform::db::Value(company),
        platform::db::Value(at)});
}

// Start, finish and creation time are all set to `finish`, so the row has no duration.
void AbacusTest::AddTaskHour(const std::string& root, int operation, int64_t traffic, const std::string& finish) {
  exec(logDb(),
       "INSERT INTO log_task_hour (id, user_id, project_id, operation, traffic, root_user_id, start_at, finish_at, "
       "create_at) VALUES (?, 'u', 'p', ?, ?, ?, ?, ?, ?)",
       {platform::db::Value("th" + std::to_string(++seq_)), platform::db::Value(int64_t{operation}),
        platform::db::Value(traffic), platform::db::Value(root), platform::db::Value(finish),
        platform::db::Value(finish), platform::db::Value(finish)});
}

// An UPDATE adds no row: "002" has to exist in the table already.
void AbacusTest::SetStatus002(const std::string& dt) {
  exec(reportDb(), "UPDATE cr_report_status SET status_dt = ? WHERE status_id = '002'", {platform::db::Value(dt)});
}

}  // namespace abacus::testing
