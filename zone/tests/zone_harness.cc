// The zone program under test as a child process.
#include "zone/tests/zone_harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "osvik/utils/cache/redis.h"
#include "testing/child_process.h"
#include "testing/env.h"
#include "transfer/service/rpc/zone.h"
#include "zone/models/tables.h"

// Runs a zone process against databases the test controls. SetUp claims the stores, Provision
// fills the tables, WriteProfile points the program at both stores, and StartZone spawns it and
// learns its port from the log; only then can Call and the helpers built on it reach it. pid_ is
// -1 while no process is tracked, and each way of ending the process sets it back. The second
// fixture skips the process and builds the services inside the test, with a stepped clock and the
// same Redis helper.
extern char** environ;

namespace zone::testing {

namespace {

using nlohmann::json;

// Builds a source of the form user:password@tcp(host:port)/database?charset=utf8mb4, which
// WriteProfile puts into the [db] section.
std::string mysqlSource(const std::string& database) {
  auto addr = testing_util::MysqlAddr();
  return testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + addr.host + ":" +
         std::to_string(addr.port) + ")/" + database + "?charset=utf8mb4";
}

}  // namespace

// The claim comes first because its index selects the database the pool connects to, so the flush
// clears only that one. index() and pool() dereference the optionals and are valid only after this
// succeeds. A failure midway keeps what was already acquired until Close.
platform::Status TestRedisDb::Open() {
  auto claim = testing_util::RedisDbClaim::Acquire();
  if (!claim.ok()) return claim.status();
  claim_.emplace(std::move(*claim));
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(claim_->index()));
  if (!pool.ok()) return pool.status();
  pool_.emplace(std::move(*pool));
  return pool_->FlushDB();
}

// The flush must run while the claim is still held; after its release another test could own the
// index and lose its data. A second call, as from the destructor, finds both optionals empty and
// does nothing.
void TestRedisDb::Close() {
  if (pool_) (void)pool_->FlushDB();
  pool_.reset();
  claim_.reset();
}

void ZoneProcessTest::SetUp() {
  MysqlDbTest::SetUp();
  if (HasFatalFailure()) return;
  auto s = redis_.Open();
  ASSERT_TRUE(s.ok()) << s.ToString();
}

// The process ends first, since it still uses the Redis and SQL databases released after it.
void ZoneProcessTest::TearDown() {
  StopZone();
  redis_.Close();
  sqlite_db_.reset();
  MysqlDbTest::TearDown();
}

// Call this before Provision, WriteProfile or zoneDb(), which choose the database by this flag.
void ZoneProcessTest::UseSqlite() { sqlite_ = true; }

// The SQLite handle is opened on first use and then kept. Its path must stay the one WriteProfile
// gives the program, or test and zone would look at different files.
platform::db::Db& ZoneProcessTest::zoneDb() {
  if (!sqlite_) return db();
  if (!sqlite_db_) {
    platform::db::Config cfg;
    cfg.driver = "sqlite3";
    cfg.sqlite_path = conf_.File("zone.db");
    auto d = platform::db::Db::Open(cfg);
    EXPECT_TRUE(d.ok()) << d.status().ToString();
    // The method returns a reference, so without a database there is nothing to hand back.
    if (!d.ok()) std::abort();
    sqlite_db_ = std::move(*d);
  }
  return *sqlite_db_;
}

std::string ZoneProcessTest::DefaultZoneContent() { return json{{"id", kZoneId}, {"key", kZoneKey}}.dump(); }

void ZoneProcessTest::Provision(const std::optional<std::string>& zone_content) {
  ASSERT_TRUE(models::SyncTables(zoneDb()).ok());
  if (zone_content) {
    auto r = zoneDb().Exec("INSERT INTO `config` (`name`, `content`) VALUES (?, ?)", "zone", *zone_content);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }
  // This row makes "mc-admin" a known issuer, which the tokens of CallAsAdmin rely on.
  AddManageCenter("mc-admin", "http://127.0.0.1:1");
}

void ZoneProcessTest::AddManageCenter(const std::string& codename, const std::string& url) {
  auto r = zoneDb().Exec("INSERT INTO `manage_center` (`codename`, `url`, `description`) VALUES (?, ?, ?)", codename,
                         url, "deployment " + codename);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void ZoneProcessTest::WriteProfile(const std::string& extra) {
  auto redis = testing_util::RedisAddr();
  std::string db_lines = sqlite_ ? "driver = sqlite3\nsource = " + conf_.File("zone.db") + "\n"
                                 : "driver = mysql\nsource = " + mysqlSource(database()) + "\n";
  // Port 0 lets the system pick a free port, which StartZone reads back from the log. `extra`
  // comes last, so lines in it without a section header of their own fall under [node].
  conf_.Write("profile.ini", "[log]\nlevel = 7\n[log.syslog]\n[redis]\nurl = redis://" + redis.host + ":" +
                                 std::to_string(redis.port) + "/" + std::to_string(redis_.index()) + "\n[db]\n" +
                                 db_lines + "[global]\nmode = saas\n[api]\naddr = 127.0.0.1:0\nstop_timeout = 5\n" +
                                 "[node]\nregister_secret = " + kRegisterSecret + "\n" + extra);
}

pid_t ZoneProcessTest::spawnZone() {
  const std::string bin = ZONE_BINARY;
  std::vector<std::string> argv{bin, "--conf-dir", conf_.path()};
  argv.insert(argv.end(), extra_args_.begin(), extra_args_.end());
  pid_t pid = testing_util::SpawnProgram(argv, workDir(), conf_.File("stdout.log"), conf_.File("stderr.log"));
  EXPECT_GT(pid, 0) << "spawn " << bin;
  return pid;
}

void ZoneProcessTest::StartZone() {
  // One process at a time: a restart needs StopZone, KillZone or SignalZone first.
  ASSERT_EQ(pid_, -1);
  pid_ = spawnZone();
  ASSERT_GT(pid_, 0);
  // The closing newline guards against a half-written line: with "...:41873" only written up to
  // "418", the pattern does not match yet, where otherwise port 418 would be taken.
  const std::regex listening("http listening on [^\\n]*:([0-9]+)\\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    std::string log = ZoneLog();
    if (std::regex_search(log, m, listening)) {
      port_ = std::stoi(m[1]);
      return;
    }
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. The child
    // is then reaped, so pid_ is cleared to keep TearDown from signalling a number that may be
    // reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      FAIL() << "zone exited at start-up:\n" << log;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On a timeout pid_ stays set, so that TearDown still stops the process.
  FAIL() << "zone did not start listening:\n" << ZoneLog();
}

// The process is never stored in pid_, so StopZone and the other signalling methods do not affect
// it.
int ZoneProcessTest::RunToExit(std::chrono::seconds limit) { return testing_util::WaitExit(spawnZone(), limit); }

void ZoneProcessTest::StopZone() {
  // The check matters beyond saving work: kill with pid -1 would signal every process the user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waits without a limit until the program has shut down; use SignalZone where a bound is needed.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// A result of -1 also stands for no running process, besides the cases of a signal or the limit.
int ZoneProcessTest::SignalZone(int sig, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  const int status = testing_util::WaitExit(pid_, limit);
  pid_ = -1;
  return status;
}

void ZoneProcessTest::KillZone() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string ZoneProcessTest::workDir() const {
  // Runs at each spawn; a directory left by an earlier start is simply used again.
  const std::string dir = conf_.File("cwd");
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

std::string ZoneProcessTest::ZoneLog() const { return testing_util::TempDir::Read(conf_.File("stderr.log")); }

platform::http::ClientResponse ZoneProcessTest::Call(const std::string& method, const std::string& path,
                                                     const std::string& body, const platform::http::Headers& headers) {
  platform::http::ClientRequest req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port_) + "/zone/api/v1" + path;
  req.headers = headers;
  if (!body.empty()) {
    req.body = body;
    req.headers.emplace("Content-Type", "application/json");
  }
  auto rsp = platform::http::Call(req);
  EXPECT_TRUE(rsp.ok()) << method << " " << path << ": " << rsp.status().ToString();
  // A transport failure is recorded as a test failure and yields a default response, so callers
  // can go on reading its fields.
  return rsp.ok() ? std::move(*rsp) : platform::http::ClientResponse{};
}

platform::http::ClientResponse ZoneProcessTest::CallAsNode(const NodeCreds& node, const std::string& path,
                                                           const std::string& body) {
  return Call("POST", path, body, {{"Authorization", "Bearer " + node.token}});
}

std::string ZoneProcessTest::DeploymentToken(const std::string& codename) const {
  transfer::msg::ZoneA zone;
  zone.id = kZoneId;
  zone.secret_key = kZoneKey;
  auto token = transfer::rpc::GenerateZoneToken(zone, codename, kKeySalt, Now());
  EXPECT_TRUE(token.ok());
  return token.ok() ? *token : "";
}

platform::http::ClientResponse ZoneProcessTest::CallAsAdmin(const std::string& method, const std::string& path,
                                                            const std::string& body) {
  return Call(method, path, body, {{"Authorization", "Bearer " + DeploymentToken("mc-admin")}});
}

NodeCreds ZoneProcessTest::RegisterNode(int priority) {
  NodeCreds node;
  auto r = Call("POST", "/nodes/register",
                json{{"type", "common"}, {"priority", priority}, {"register_secret", kRegisterSecret}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  // With exceptions off, a body that is not JSON gives a discarded value, which is_object()
  // rejects; the credentials then stay empty and the login below is still tried.
  auto j = json::parse(r.body, nullptr, false);
  if (j.is_object()) {
    node.id = j.value("node_id", "");
    node.password = j.value("password", "");
  }
  Login(&node);
  return node;
}

// Fills in only the token and api_key, so a node can log in again with the id and password it
// holds.
void ZoneProcessTest::Login(NodeCreds* node, const std::string& interface_addr) {
  json storages = json::array({json{{"type", "fs"}, {"name", "disk1"}, {"total_size", 1000}, {"free_size", 800}}});
  auto r = Call("POST", "/nodes/login",
                json{{"id", node->id},
                     {"password", node->password},
                     {"version", "6.1"},
                     {"kesto_version", "3.0.7"},
                     {"os", "Debian 12"},
                     {"interface_addrs", json::array({interface_addr})},
                     {"storages", storages}}
                    .dump());
  EXPECT_EQ(r.status, 200) << r.body;
  auto j = json::parse(r.body, nullptr, false);
  if (j.is_object()) {
    node->token = j.value("Token", "");
    node->api_key = j.value("api_key", "");
  }
}

std::string ZoneProcessTest::Record(const std::string& node_id) {
  auto v = redis().HGet("zerin:nodes", node_id);
  EXPECT_TRUE(v.ok());
  // An absent record and a failed read both give ""; the failed read is also reported as a test
  // failure.
  return v.ok() && *v ? **v : "";
}

// Rewrites the whole record with one field changed. The record must exist, since parsing ""
// throws.
void ZoneProcessTest::SetStamp(const std::string& node_id, int64_t stamp) {
  auto j = json::parse(Record(node_id));
  j["UpdateTimestamp"] = stamp;
  ASSERT_TRUE(redis().HSet("zerin:nodes", node_id, j.dump()).ok());
}

int64_t ZoneProcessTest::Now() { return static_cast<int64_t>(std::time(nullptr)); }

void ZoneServicesTest::SetUp() {
  MysqlDbTest::SetUp();
  if (HasFatalFailure()) return;
  auto opened = redis_db_.Open();
  ASSERT_TRUE(opened.ok()) << opened.ToString();
  ASSERT_TRUE(models::SyncTables(db()).ok());
}

void ZoneServicesTest::TearDown() {
  // The services go first, as they hold connections to the databases closed after them.
  services_.reset();
  redis_db_.Close();
  MysqlDbTest::TearDown();
}

// Defaults are set before `adjust` runs, so it can override each of them, and its changes land
// before the services are built. The services get a database handle of their own, leaving db() to
// the test.
void ZoneServicesTest::Build(const std::function<void(service::ZoneSettings&, service::ServicesOptions&)>& adjust) {
  auto zone_db = platform::db::Db::Open(MysqlConfig());
  ASSERT_TRUE(zone_db.ok());
  auto settings = std::make_shared<service::ZoneSettings>();
  settings->register_secret = kSecret;
  service::ServicesOptions opt;
  // The clock reads now_ at each call, so a test moves time by changing that member.
  opt.clock = [this] { return now_.load(); };
  // Running the task at once means that spawned work is finished when the spawning call returns,
  // so tests need no waiting.
  opt.spawn = [](std::function<void()> task) { task(); };
  opt.forwarder.retry_pause = std::chrono::milliseconds(0);
  if (adjust) adjust(*settings, opt);
  services_ = service::BuildServices(
      settings, models::ZoneIdentity{"zone-1", "zone-key-0123456789"}, std::move(*zone_db),
      osvik::cache::RedisPool::FromOptions(testing_util::TestRedisOptions(redis_db_.index())), opt);
}

msg::NodeRegisterRsp ZoneServicesTest::RegisterNode(const std::string& ip, int priority) {
  service::RegisterContext ctx;
  ctx.req.type = "common";
  ctx.req.register_secret = kSecret;
  ctx.req.priority = priority;
  ctx.ip = ip;
  auto reg = services_->registry->Register(ctx);
  EXPECT_TRUE(reg.ok());
  return reg.ok() ? *reg : msg::NodeRegisterRsp{};
}

std::string ZoneServicesTest::LoginNode(const std::vector<msg::StorageInfo>& storages, int priority,
                                        const std::string& ip) {
  auto reg = RegisterNode(ip, priority);
  msg::NodeLoginReq req;
  req.id = reg.node_id;
  req.password = reg.password;
  req.storages = storages;
  auto rsp = services_->registry->Login(req);
  EXPECT_TRUE(rsp.ok()) << (rsp.ok() ? "" : rsp.fault().ToString());
  return reg.node_id;
}

void ZoneServicesTest::SetNodeAge(const std::string& id, int64_t age) {
  auto rec = services_->registry->GetNode(id);
  ASSERT_TRUE(rec.ok()) << rec.status().ToString();
  // The age counts back from the test clock: at the starting time 1800000000, an age of 60 stores
  // 1799999940.
  rec->update_timestamp = now_ - age;
  ASSERT_TRUE(services_->node_store->Put(*rec).ok());
}

}  // namespace zone::testing
