// The transfer program as a process under test.
#include "transfer/api/tests/transfer_harness.h"

#include <signal.h>
#include <sys/wait.h>

#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/jwt/jwt.h"
#include "testing/child_process.h"
#include "testing/env.h"

// Runs the transfer program as a child process and surrounds it with everything it talks to: a
// MySQL database, a claimed Redis database and two scripted HTTP servers. SetUp prepares these,
// then a test provisions tables, scripts answers and writes profile.ini before StartTransfer
// launches the binary. The profile carries the addresses of the databases and the management
// server, while the zone's address reaches the program through the zone row or the scripted zone
// answer. The ports come back out of the child's standard error, and requests go to those. The
// child's pid is the state that start, stop and teardown share.
extern char** environ;

namespace transfer::api::testing {

using nlohmann::json;

void TransferProcessTest::SetUp() {
  MysqlDbTest::SetUp();
  // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
  // for here.
  if (HasFatalFailure()) return;
  auto claim = testing_util::RedisDbClaim::Acquire();
  ASSERT_TRUE(claim.ok()) << claim.status().ToString();
  claim_.emplace(std::move(*claim));
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(claim_->index()));
  ASSERT_TRUE(pool.ok()) << pool.status().ToString();
  redis_.emplace(std::move(*pool));
  // Keys left by an earlier holder of this database index would otherwise leak into the test.
  ASSERT_TRUE(redis_->FlushDB().ok());
  ASSERT_TRUE(manage_.Start().ok());
  ASSERT_TRUE(zone_.Start().ok());
  // The file matters only for its directory, which spawn() uses as the child's working directory.
  conf_.Write("work/.keep", "");
}

// The child goes first, so it can't write to Redis after the flush. The claim is released last of
// the Redis members, once the database is empty and the pool is gone. SetUp may have stopped
// early, hence the check on redis_.
void TransferProcessTest::TearDown() {
  StopTransfer();
  manage_.Stop();
  zone_.Stop();
  if (redis_) (void)redis_->FlushDB();
  redis_.reset();
  claim_.reset();
  MysqlDbTest::TearDown();
}

// Needs zone_ to be started, since its URL goes into the row. The tables are created
// unconditionally, so a second call on the same database fails.
void TransferProcessTest::ProvisionManaged(const std::string& codename, bool with_zone) {
  auto r = db().Exec(
      "CREATE TABLE `server_config` (`id` INT, `zerin_manager_code` VARCHAR(255), `max_upload_bps` BIGINT, "
      "`max_download_bps` BIGINT, `package_delete_expire` BIGINT)");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  r = db().Exec("INSERT INTO `server_config` VALUES (1, ?, 0, 0, 7)", codename);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  r = db().Exec(
      "CREATE TABLE `zone` (`id` VARCHAR(24) PRIMARY KEY, `name` VARCHAR(50), `host` VARCHAR(50), "
      "`secret_key` VARCHAR(50), `description` VARCHAR(100), `create_at` DATETIME, `update_at` DATETIME)");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  if (with_zone) {
    r = db().Exec("INSERT INTO `zone` (`id`, `name`, `host`, `secret_key`, `description`) VALUES (?, ?, ?, ?, ?)",
                  kZoneId, "zone one", zone_.BaseUrl(), kZoneSecret, "the test zone");
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }
}

std::string TransferProcessTest::redisUrl() const {
  auto addr = testing_util::RedisAddr();
  return "redis://" + addr.host + ":" + std::to_string(addr.port) + "/" + std::to_string(claim_->index());
}

std::string TransferProcessTest::mysqlSource() const {
  auto addr = testing_util::MysqlAddr();
  return testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + addr.host + ":" +
         std::to_string(addr.port) + ")/" + database() + "?charset=utf8mb4";
}

// Port 0 lets the system pick free ports, which StartTransfer later reads from the log. `extra`
// lands after the [api] section, so keys for another section need their own header, such as
// "[global]\nquota_check = false\n".
std::string TransferProcessTest::ProfileText(const std::string& extra) const {
  return "[log]\nlevel = 7\n[log.syslog]\n[global]\nmode = saas\n[redis]\nurl = " + redisUrl() +
         "\n[db]\ndriver = mysql\nsource = " + mysqlSource() +
         "\n[rpc]\nuse_manage_rpc = true\nmanage_url = " + manage_.BaseUrl() +
         "\n[api]\naddr = 127.0.0.1:0\ninternal_addr = 127.0.0.1:0\n" + extra;
}

void TransferProcessTest::WriteProfile(const std::string& extra) { conf_.Write("profile.ini", ProfileText(extra)); }

void TransferProcessTest::ScriptManageDefaults() {
  const std::string base = "/manager_private/api/v1";
  manage_.Answer("GET", base + "/auth", {200, {}, R"({"ret":1})"});
  manage_.Answer("GET", base + "/chk_app_active", {200, {}, R"({"ret":1})"});
  manage_.Answer("GET", base + "/chk_project_user", {200, {}, "[1]"});
  manage_.Answer("GET", base + "/check_op", {200, {}, R"({"ret":1})"});
  manage_.Answer("GET", base + "/projects/" + kProjectId + "/members/permission",
                 {200, {}, R"({"permission":null,"role_detail":[]})"});
  json project{{"id", kProjectId},
               {"name", "project one"},
               {"zone_id", kZoneId},
               {"company_id", "company-1"},
               {"creater", {{"id", kCreatorId}, {"name", "root"}}}};
  manage_.Answer("GET", base + "/projects/" + kProjectId, {200, {}, project.dump()});
  // The host is the fake zone's own URL, so calls the program makes to this zone arrive at zone_.
  json zone{{"id", kZoneId}, {"name", "zone one"}, {"host", zone_.BaseUrl()}, {"secret_key", kZoneSecret}};
  manage_.Answer("GET", base + "/zones/" + kZoneId, {200, {}, zone.dump()});
}

std::string TransferProcessTest::workDir() const { return conf_.File("work"); }

// Leaves pid_ alone: the caller must record or wait for the returned pid. A function returning a
// value can't use ASSERT, so a failed spawn is reported and the pid still returned.
pid_t TransferProcessTest::spawn() {
  const std::string bin = TRANSFER_BINARY;
  pid_t pid = testing_util::SpawnProgram({bin, "--conf-dir", conf_.path()}, workDir(), conf_.File("stdout.log"),
                                         conf_.File("stderr.log"));
  EXPECT_GT(pid, 0) << "spawn " << bin;
  return pid;
}

// Allows one child at a time; call StopTransfer before starting again. On a timeout pid_ stays
// set, so TearDown still kills the child.
void TransferProcessTest::StartTransfer() {
  ASSERT_EQ(pid_, -1);
  pid_ = spawn();
  ASSERT_GT(pid_, 0);
  // The closing newline keeps a half-written line from matching, where port 40123 might be read as
  // 401.
  const std::regex pub("\\bhttp listening on [^\\n]*:([0-9]+)\\n");
  const std::regex internal("internal http listening on [^\\n]*:([0-9]+)\\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string log = Log();
    std::smatch a;
    std::smatch b;
    if (std::regex_search(log, b, internal)) {
      // The public pattern also matches inside the internal line, because a word boundary precedes
      // "http" there. Cutting that line out first leaves only the public one: with public 4001 and
      // internal 4002, the rest holds just 4001, whichever was logged first.
      std::string rest = log.substr(0, b.position(0)) + log.substr(b.position(0) + b.length(0));
      if (std::regex_search(rest, a, pub)) {
        port_ = std::stoi(a[1]);
        internal_port_ = std::stoi(b[1]);
        return;
      }
    }
    int status = 0;
    // WNOHANG returns 0 while the child runs. Once it has exited this call reaps it, so pid_ is
    // cleared to keep StopTransfer from signalling a pid the system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      FAIL() << "transfer exited at start-up:\n" << log;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FAIL() << "transfer did not start listening:\n" << Log();
}

// A fatal failure in one step doesn't stop the next ones, so callers check HasFatalFailure()
// afterwards.
void TransferProcessTest::StartDefault() {
  ProvisionManaged();
  ScriptManageDefaults();
  WriteProfile();
  StartTransfer();
}

// This child never enters pid_, so StopTransfer and pid() don't know of it.
int TransferProcessTest::RunToExit(std::chrono::seconds limit) { return testing_util::WaitExit(spawn(), limit); }

// SIGKILL gives the program no chance to shut down in order. The blocking waitpid ensures it is
// gone on return, and repeated calls do nothing.
void TransferProcessTest::StopTransfer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string TransferProcessTest::Log() const { return testing_util::TempDir::Read(conf_.File("stderr.log")); }

platform::http::ClientResponse TransferProcessTest::callPort(int port, const std::string& method,
                                                             const std::string& path, const std::string& body,
                                                             const platform::http::Headers& headers) {
  platform::http::ClientRequest req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.headers = headers;
  req.body = body;
  // A Content-Type given by the caller wins, and a request without a body gets none.
  if (!body.empty() && !req.headers.count("Content-Type")) req.headers.emplace("Content-Type", "application/json");
  req.timeout = std::chrono::milliseconds(20000);
  auto r = platform::http::Call(req);
  EXPECT_TRUE(r.ok()) << method << " " << path << ": " << r.status().ToString();
  // A failed call marks the test failed but doesn't end it; the caller goes on with a default
  // response.
  return r.ok() ? *r : platform::http::ClientResponse{};
}

platform::http::ClientResponse TransferProcessTest::Call(const std::string& method, const std::string& path,
                                                         const std::string& body,
                                                         const platform::http::Headers& headers) {
  return callPort(port_, method, path, body, headers);
}

platform::http::ClientResponse TransferProcessTest::CallInternal(const std::string& method, const std::string& path,
                                                                 const std::string& body,
                                                                 const platform::http::Headers& headers) {
  return callPort(internal_port_, method, path, body, headers);
}

platform::http::ClientResponse TransferProcessTest::CallAsUser(const std::string& user_id, const std::string& method,
                                                               const std::string& path, const std::string& body) {
  return Call(method, path, body, {{"x-us-authtype", "app"}, {"x-us-token", user_id + "_secret-token"}});
}

// The signing key is kKeyPrefix followed by the zone's secret, not the secret alone. The default
// audience equals the codename that ProvisionManaged stores by default. A signing failure yields
// an empty string rather than a test failure.
std::string TransferProcessTest::ZoneToken(const std::string& zone_id, const std::string& secret,
                                           const std::string& codename) {
  platform::jwt::Claims c;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", zone_id).Set("aud", codename).Set("iat", now).Set("exp", now + 3600);
  auto t = platform::jwt::SignHs256(c, std::string(kKeyPrefix) + secret);
  return t.ok() ? *t : std::string();
}

}  // namespace transfer::api::testing
