// Start-up of the main road under test and its faults.
#include "testing/e2e/e2e_harness.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "node/tests/node_program.h"
#include "platform/jwt/jwt.h"
#include "testing/env.h"
#include "zone/models/tables.h"
#include "zone/service/settings.h"

namespace e2e {
namespace {

using nlohmann::json;

int portIn(const std::string& output, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(pattern))) return 0;
  return std::stoi(m[1]);
}

// The result of mkdir is ignored because a restart calls this again for the same directory, where
// the call fails with EEXIST and the path is still right.
std::string cwdIn(const testing_util::TempDir& conf) {
  const std::string dir = conf.File("cwd");
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

// Write callback for libcurl, which may hand over one body in several pieces, hence the append. It
// must return the full byte count, since any other value makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Counts occurrences that do not overlap, so "aa" occurs twice in "aaaa". `what` must not be
// empty: the search would then never move forward.
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct Account {
  std::string node_id, password;
};

// Registers a node at the zone from source address `host`: the zone calls
// a node at the address it registered from.
platform::Result<Account> registerFrom(const std::string& host, const std::string& zone_url,
                                       const std::string& secret) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return platform::Status(platform::Code::kIo, "curl_easy_init failed");
  const std::string url = zone_url + "/zone/api/v1/nodes/register";
  const std::string body = json{{"type", "common"}, {"priority", 0}, {"register_secret", secret}}.dump();
  const std::string source = "host!" + host;
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // The "host!" prefix tells curl that the rest is a host name or address to bind to, not the name
  // of a network interface.
  curl_easy_setopt(h, CURLOPT_INTERFACE, source.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // Curl keeps just the pointer for POSTFIELDS, so `body` has to live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  // The result is kept and judged after the clean-up below, so the handle and the header list are
  // released on failure too. The status must be read before the handle goes.
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return platform::Status(platform::Code::kIo, std::string("register: ") + curl_easy_strerror(rc));
  // Parsing without exceptions turns a malformed answer into a discarded value, which is not an
  // object and so ends in the error below with the raw text.
  json j = json::parse(answer, nullptr, false);
  // The answer is the body itself or wrapped in "data".
  if (j.is_object() && j.contains("data") && j["data"].is_object()) j = j["data"];
  if (status != 200 || !j.is_object() || !j.contains("node_id") || !j.contains("password"))
    return platform::Status(platform::Code::kIo, "register: " + std::to_string(status) + " " + answer);
  return Account{j["node_id"].get<std::string>(), j["password"].get<std::string>()};
}

}  // namespace

MainRoadTest::MainRoadTest() : redis_(redis_dir_.path()), zone_redis_(zone_redis_dir_.path()) {}

MainRoadTest::~MainRoadTest() = default;

void MainRoadTest::SetUp() { MysqlDbTest::SetUp(); }

// Goes from callers to what they call: nodes before the zone, programs before the stubs, the Redis
// pool before its server. The base class comes last because the transfer instances work in its
// database.
void MainRoadTest::TearDown() {
  for (auto& n : node_) n.reset();
  for (auto& t : transfer_) t.reset();
  zone_.reset();
  forwarder_.Stop();
  manager_.Stop();
  zone_db_.reset();
  transfer_redis_.reset();
  redis_.Kill();
  zone_redis_.Kill();
  MysqlDbTest::TearDown();
}

// The order follows the addresses each step needs. The manager's document and the `zone` row carry
// the zone's URL, the transfer profiles carry the manager's, the forwarder needs the instances'
// ports, and the nodes register at a running zone.
void MainRoadTest::StartAll() {
  auto s = redis_.Start();
  ASSERT_TRUE(s.ok()) << s.ToString();
  s = zone_redis_.Start();
  ASSERT_TRUE(s.ok()) << s.ToString();
  platform::redis::Options o;
  o.port = redis_.port();
  o.db = kTransferRedisDb;
  auto pool = platform::redis::Pool::Create(o);
  ASSERT_TRUE(pool.ok()) << pool.status().ToString();
  transfer_redis_.emplace(std::move(*pool));

  startZone();
  // An ASSERT in a helper returns from that helper alone, so each caller has to check for the
  // failure itself before going on.
  if (HasFatalFailure()) return;
  // In nlohmann's brace lists, a list whose elements are all pairs starting with a string becomes
  // an object, and other lists become arrays. That is why "members", a list of two plain ids,
  // comes out as an array. The tokens here must agree with those in SessionOf.
  json doc{{"users",
            {{{"id", kUploader}, {"name", "sender"}, {"token", "sender-token"}, {"email", "s@example.org"}},
             {{"id", kRecipientA}, {"name", "alice"}, {"token", "alice-token"}, {"email", "a@example.org"}},
             {{"id", kRecipientB}, {"name", "bob"}, {"token", "bob-token"}, {"email", "b@example.org"}}}},
           {"projects",
            {{{"id", kProjectId},
              {"name", "e2e"},
              {"zone_id", kZoneId},
              {"company_id", "company-e2e"},
              {"creator", kUploader},
              {"members", {kRecipientA, kRecipientB}}}}},
           {"zones", {{{"id", kZoneId}, {"name", "zone e2e"}, {"host", ZoneUrl()}, {"secret_key", kZoneKey}}}}};
  s = manager_.Start(doc.dump());
  ASSERT_TRUE(s.ok()) << s.ToString();

  // The tables the management service keeps in the deployment's database.
  auto r = db().Exec(
      "CREATE TABLE `server_config` (`id` INT, `zerin_manager_code` VARCHAR(255), `max_upload_bps` BIGINT, "
      "`max_download_bps` BIGINT, `package_delete_expire` BIGINT)");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // The same codename goes into the zone's `manage_center` row further down, so the two must
  // change together.
  r = db().Exec("INSERT INTO `server_config` VALUES (1, ?, 0, 0, 7)", kCodename);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  r = db().Exec(
      "CREATE TABLE `zone` (`id` VARCHAR(24) PRIMARY KEY, `name` VARCHAR(50), `host` VARCHAR(50), "
      "`secret_key` VARCHAR(50), `description` VARCHAR(100), `create_at` DATETIME, `update_at` DATETIME)");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // Id, host and key repeat what the manager's document says, and startZone stores the same id and
  // key in the zone's own `config` table. A change to one copy needs the others changed too.
  r = db().Exec("INSERT INTO `zone` (`id`, `name`, `host`, `secret_key`, `description`) VALUES (?, ?, ?, ?, ?)",
                kZoneId, "zone e2e", ZoneUrl(), kZoneKey, "e2e zone");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  for (int i = 0; i < kInstances; ++i) {
    startTransfer(i);
    if (HasFatalFailure()) return;
  }
  std::vector<std::string> instances;
  for (int i = 0; i < kInstances; ++i) instances.push_back(InstanceUrl(i));
  s = forwarder_.Start(instances);
  ASSERT_TRUE(s.ok()) << s.ToString();
  // The zone forwards task states to this deployment's transfer service.
  r = zone_db_->Exec("INSERT INTO `manage_center` (`codename`, `url`, `description`) VALUES (?, ?, ?)", kCodename,
                     TransferUrl(), "e2e deployment");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  for (int i = 0; i < kNodes; ++i) {
    auto account = registerFrom(NodeHost(i), ZoneUrl(), kRegisterSecret);
    ASSERT_TRUE(account.ok()) << account.status().ToString() << "\n" << Logs();
    // The account is kept for NodeToken and written to the node's config.ini before its first
    // start. RestartNode skips registration, so a restarted node keeps this identity.
    node_accounts_[i] = {account->node_id, account->password};
    node_conf_[i].Write("config.ini",
                        "[account]\nnode_id = " + account->node_id + "\npassword = " + account->password + "\n");
    startNode(i);
    if (HasFatalFailure()) return;
  }
}

// Makes a token valid for one hour in the name of node i, which must have registered already. An
// unknown node, a failed query or a failed signature gives an empty string.
std::string MainRoadTest::NodeToken(int i) const {
  platform::jwt::Claims c;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", node_accounts_[i].first).Set("iat", now).Set("exp", now + 3600);
  // The zone keys node tokens with the password's verifier, as its row holds it.
  auto row = zone_db_->Query("SELECT `password` FROM `node` WHERE `id` = ?", node_accounts_[i].first);
  if (!row.ok() || row->empty()) return std::string();
  const std::string verifier = (*row)[0].String("password").value_or("");
  auto t = platform::jwt::SignHs256(c, std::string(zone::service::kDefaultNodeTokenKeyPrefix) + kZoneKey + verifier);
  return t.ok() ? *t : std::string();
}

// Serves both the first start and restarts, told apart by whether `zone_db_` is open yet. The
// tables and the `config` row are made once, before the process first runs, and a restart finds
// the same database file.
void MainRoadTest::startZone() {
  const bool first = zone_db_ == nullptr;
  if (first) {
    platform::db::Config cfg;
    cfg.driver = "sqlite3";
    cfg.sqlite_path = zone_conf_.File("zone.db");
    auto d = platform::db::Db::Open(cfg);
    ASSERT_TRUE(d.ok()) << d.status().ToString();
    zone_db_ = std::move(*d);
    ASSERT_TRUE(zone::models::SyncTables(*zone_db_).ok());
    auto r = zone_db_->Exec("INSERT INTO `config` (`name`, `content`) VALUES (?, ?)", "zone",
                            json{{"id", kZoneId}, {"key", kZoneKey}}.dump());
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }
  // The first run takes a free port; a restart keeps it, as the deployment
  // and the nodes know the zone by it.
  zone_conf_.Write("profile.ini", "[log]\nlevel = 7\n[log.syslog]\n[redis]\nurl = " + zone_redis_.Url(kZoneRedisDb) +
                                      "\n[db]\ndriver = sqlite3\nsource = " + zone_conf_.File("zone.db") +
                                      "\n[global]\nmode = saas\n[api]\naddr = 127.0.0.1:" + std::to_string(zone_port_) +
                                      "\n[node]\nregister_secret = " + kRegisterSecret + "\n");
  zone_ = std::make_unique<testing_util::ChildProcess>(
      std::vector<std::string>{ZONE_BINARY, "--conf-dir", zone_conf_.path()}, cwdIn(zone_conf_),
      zone_conf_.File("output.log"));
  ASSERT_TRUE(zone_->WaitForOutput("http listening on", std::chrono::seconds(30))) << zone_->Output();
  const int port = portIn(zone_->Output(), "http listening on [^\\n]*:([0-9]+)");
  ASSERT_GT(port, 0) << zone_->Output();
  // A different port after a restart would leave the addresses handed out by StartAll pointing
  // nowhere, so it fails here instead of as a later timeout.
  if (!first) {
    ASSERT_EQ(port, zone_port_) << zone_->Output();
  }
  zone_port_ = port;
}

void MainRoadTest::startTransfer(int i) {
  auto addr = testing_util::MysqlAddr();
  // The data source has the form user:password@tcp(host:port)/database and names the test's own
  // MySQL database, where StartAll has put `server_config` and `zone`.
  const std::string source = testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + addr.host +
                             ":" + std::to_string(addr.port) + ")/" + database() + "?charset=utf8mb4";
  auto& conf = transfer_conf_[i];
  // Port 0 on both listeners lets the instances run side by side; the ports they get are read from
  // the log below. `transfer_api_extra_` comes last so that its lines fall into the [api] section.
  conf.Write("profile.ini",
             "[log]\nlevel = 7\n[log.syslog]\n[global]\nmode = saas\ntask_expires_check_interval = 1\n[redis]\nurl = " +
                 redis_.Url(kTransferRedisDb) + "\n[db]\ndriver = mysql\nsource = " + source +
                 "\n[rpc]\nuse_manage_rpc = true\nmanage_url = " + manager_.BaseUrl() +
                 "\n[api]\naddr = 127.0.0.1:0\ninternal_addr = 127.0.0.1:0\n" + transfer_api_extra_);
  auto& p = transfer_[i];
  p = std::make_unique<testing_util::ChildProcess>(std::vector<std::string>{TRANSFER_BINARY, "--conf-dir", conf.path()},
                                                   cwdIn(conf), conf.File("output.log"));
  ASSERT_TRUE(p->WaitForOutput("internal http listening on", std::chrono::seconds(30))) << p->Output();
  // The public listener's line is the one without "internal".
  std::string out;
  // Group 1 is the text before the phrase on the same line, group 2 the port.
  const std::regex line("([^\\n]*)http listening on [^\\n]*:([0-9]+)");
  ASSERT_TRUE(WaitFor(
      [&] {
        // `out` is declared outside the lambda so that the failure message can show it, and the
        // regex iterators point into it while they run. Polling is needed because the internal
        // line, already seen, says nothing about the public one.
        out = p->Output();
        // The conditional picks the port array by whether group 1 mentions "internal", and [i]
        // then applies to the chosen array.
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
          ((*it)[1].str().find("internal") == std::string::npos ? transfer_port_ : transfer_internal_port_)[i] =
              std::stoi((*it)[2]);
        return transfer_port_[i] > 0 && transfer_internal_port_[i] > 0;
      },
      10))
      << out;
}

void MainRoadTest::startNode(int i) {
  auto profile = nodetest::NodeProfile(ZoneUrl(), kRegisterSecret, node_dir_[i]);
  // Apart from the node tests' ranges and from each other, below the
  // kernel's ephemeral ports (32768 and up).
  const int base = 30000 + 300 * i;
  // Node 0 gets 30000-30200 here and 31000-31200 for TCP, node 1 gets 30300-30500 and 31300-31500.
  // The numbers stay distinct for three nodes; a fourth would start at 30900 and run into node 0's
  // second range.
  profile.Set("kesto", "port_range", std::to_string(base) + "," + std::to_string(base + 200));
  profile.Set("kesto", "tcp_port_range", std::to_string(base + 1000) + "," + std::to_string(base + 1200));
  // The zone calls every node's API on port 9008 of the node's address.
  profile.Set("api", "addr", NodeHost(i) + ":9008");
  auto& conf = node_conf_[i];
  node_[i] = nodetest::StartNode(profile, conf, cwdIn(conf), conf.File("output.log"));
  ASSERT_TRUE(
      node_[i]->WaitForOutput("Listening and serving HTTP on " + NodeHost(i) + ":9008", std::chrono::seconds(20)))
      << node_[i]->Output();
  // Listening alone does not mean the zone knows the node, so the start counts as done once the
  // login has been logged.
  ASSERT_TRUE(node_[i]->WaitForOutput("login ok", std::chrono::seconds(30))) << node_[i]->Output();
}

// The bearer value is the user's id, an underscore and the token from the manager's document. A
// user other than the uploader or the first recipient gets bob's token.
zclient::Session MainRoadTest::SessionOf(const std::string& user) const {
  zclient::Session s;
  s.api = TransferUrl();
  const char* token = user == kUploader ? "sender-token" : user == kRecipientA ? "alice-token" : "bob-token";
  s.token = user + "_" + token;
  return s;
}

// Tests `pred` at once and then about every 100 ms, so it must bear repeated calls. The steady
// clock keeps the limit unaffected by changes to the system time.
bool MainRoadTest::WaitFor(const std::function<bool()>& pred, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last try after the deadline catches a condition that came true during the final sleep;
  // with a limit of 0 it is the sole try.
  return pred();
}

// The process object stays, so Logs and RestartNode can still read what the node wrote.
void MainRoadTest::KillNode(int i) {
  if (node_[i]) node_[i]->Kill();
}

// Meant to follow KillNode, since nothing here signals a node that is still running.
void MainRoadTest::RestartNode(int i) {
  if (node_[i]) {
    (void)node_[i]->WaitExit(std::chrono::seconds(5));
    // The output is saved before the process object goes, and Logs prints it ahead of the new
    // run's.
    node_earlier_[i] += node_[i]->Output() + "--- node " + std::to_string(i) + " restarted ---\n";
  }
  // The old process object goes first because its successor listens on the same address and port
  // 9008.
  node_[i].reset();
  startNode(i);
}

void MainRoadTest::KillTransfer(int i) {
  if (transfer_[i]) transfer_[i]->Kill();
}

// Returns the exit status if the instance ends within `limit`. An instance that outlasts it is
// killed and gives -1, as does one that was never started.
int MainRoadTest::SigtermTransfer(int i, std::chrono::milliseconds limit) {
  if (!transfer_[i]) return -1;
  transfer_[i]->Signal(SIGTERM);
  auto status = transfer_[i]->WaitExit(limit);
  if (status) return *status;
  transfer_[i]->Kill();
  return -1;
}

// The database handle and the recorded port are left alone, which lets RestartZone bring the zone
// back with its data and address.
void MainRoadTest::KillZone() {
  if (zone_) zone_->Kill();
}

void MainRoadTest::RestartZone() {
  if (zone_) {
    (void)zone_->WaitExit(std::chrono::seconds(5));
    zone_earlier_ += zone_->Output() + "--- zone restarted ---\n";
  }
  std::array<size_t, kNodes> logins{};
  // The count is taken before the new zone starts. Taken later, a quick login could already be in
  // it and the wait below would look for one more: a node with one login so far must reach two.
  for (int i = 0; i < kNodes; ++i) logins[i] = countOf(node_[i]->Output(), "login ok");
  zone_.reset();
  startZone();
  if (HasFatalFailure()) return;
  // The nodes log in again once their keepalives fail (within about 20 s).
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(WaitFor([&] { return countOf(node_[i]->Output(), "login ok") > logins[i]; }, 60))
        << "node " << i << " did not log in again\n"
        << Logs();
  }
}

// A failure on the first server returns at once and leaves the zone's server running.
void MainRoadTest::StopRedis() {
  auto s = redis_.Stop();
  ASSERT_TRUE(s.ok()) << s.ToString();
  s = zone_redis_.Stop();
  ASSERT_TRUE(s.ok()) << s.ToString();
}

// The profiles and `transfer_redis_` still hold the addresses from StartAll; nothing here rewrites
// them.
void MainRoadTest::StartRedis() {
  auto s = redis_.Start();
  ASSERT_TRUE(s.ok()) << s.ToString();
  s = zone_redis_.Start();
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void MainRoadTest::RestartZoneRedisWithoutData() {
  std::array<size_t, kNodes> logins{};
  // Counted before the data is dropped, for the same reason as in RestartZone.
  for (int i = 0; i < kNodes; ++i) logins[i] = countOf(node_[i]->Output(), "login ok");
  auto s = zone_redis_.RestartWithoutData();
  ASSERT_TRUE(s.ok()) << s.ToString();
  // The node records went with the data: the zone counts every node offline
  // and refuses its keepalives until it logs in again (within about 20 s).
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(WaitFor([&] { return countOf(node_[i]->Output(), "login ok") > logins[i]; }, 60))
        << "node " << i << " did not log in again\n"
        << Logs();
  }
}

bool MainRoadTest::AllRunning() {
  // A wait of zero is a poll: a value means the process has exited. A process that was never
  // started counts as not running.
  auto running = [](const std::unique_ptr<testing_util::ChildProcess>& p) {
    return p && !p->WaitExit(std::chrono::milliseconds(0)).has_value();
  };
  if (!running(zone_)) return false;
  for (const auto& t : transfer_)
    if (!running(t)) return false;
  for (const auto& n : node_)
    if (!running(n)) return false;
  return true;
}

// A missing process gives empty output, so Logs also works when StartAll fails halfway, for
// example at a registration before any node exists.
std::string MainRoadTest::outputOf(const std::unique_ptr<testing_util::ChildProcess>& p, const std::string& earlier) {
  return earlier + (p ? p->Output() : std::string());
}

std::string MainRoadTest::Logs() const {
  std::string out = "--- zone ---\n" + outputOf(zone_, zone_earlier_);
  for (int i = 0; i < kInstances; ++i)
    out += "--- transfer " + std::to_string(i) + " ---\n" + outputOf(transfer_[i], "");
  for (int i = 0; i < kNodes; ++i)
    out += "--- node " + std::to_string(i) + " ---\n" + outputOf(node_[i], node_earlier_[i]);
  out += "--- redis ---\n" + redis_.Log();
  out += "--- zone redis ---\n" + zone_redis_.Log();
  return out;
}

}  // namespace e2e
