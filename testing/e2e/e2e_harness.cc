// Start-up of the main road under test and the package rows it works on.
#include "testing/e2e/e2e_harness.h"

#include <sys/stat.h>

#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "node/tests/node_program.h"
#include "testing/env.h"
#include "transfer/models/tables.h"
#include "zone/models/tables.h"

namespace e2e {
namespace {

using nlohmann::json;

std::string redisUrl(int index) {
  auto addr = testing_util::RedisAddr();
  return "redis://" + addr.host + ":" + std::to_string(addr.port) + "/" + std::to_string(index);
}

int portIn(const std::string& output, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(pattern))) return 0;
  return std::stoi(m[1]);
}

std::string cwdIn(const testing_util::TempDir& conf) {
  const std::string dir = conf.File("cwd");
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

}  // namespace

void MainRoadTest::SetUp() {
  MysqlDbTest::SetUp();
  if (HasFatalFailure()) return;
  for (auto* claim : {&zone_claim_, &transfer_claim_}) {
    auto c = testing_util::RedisDbClaim::Acquire();
    ASSERT_TRUE(c.ok()) << c.status().ToString();
    claim->emplace(std::move(*c));
  }
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(transfer_claim_->index()));
  ASSERT_TRUE(pool.ok()) << pool.status().ToString();
  transfer_redis_.emplace(std::move(*pool));
  ASSERT_TRUE(transfer_redis_->FlushDB().ok());
  auto zone_pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(zone_claim_->index()));
  ASSERT_TRUE(zone_pool.ok());
  ASSERT_TRUE(zone_pool->FlushDB().ok());
}

void MainRoadTest::TearDown() {
  node_.reset();
  transfer_.reset();
  zone_.reset();
  manager_.Stop();
  zone_db_.reset();
  if (transfer_redis_) (void)transfer_redis_->FlushDB();
  transfer_redis_.reset();
  transfer_claim_.reset();
  zone_claim_.reset();
  MysqlDbTest::TearDown();
}

void MainRoadTest::StartAll() {
  startZone();
  if (HasFatalFailure()) return;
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
           {"zones",
            {{{"id", kZoneId},
              {"name", "zone e2e"},
              {"host", "http://127.0.0.1:" + std::to_string(zone_port_)},
              {"secret_key", kZoneKey}}}}};
  auto s = manager_.Start(doc.dump());
  ASSERT_TRUE(s.ok()) << s.ToString();
  startTransfer();
  if (HasFatalFailure()) return;
  // The zone forwards task states to this deployment's transfer service.
  auto r = zone_db_->Exec("INSERT INTO `manage_center` (`codename`, `url`, `description`) VALUES (?, ?, ?)",
                          kCodename, "http://127.0.0.1:" + std::to_string(transfer_port_), "e2e deployment");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  startNode();
}

void MainRoadTest::startZone() {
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
  zone_conf_.Write("profile.ini", "[log]\nlevel = 7\n[log.syslog]\n[redis]\nurl = " + redisUrl(zone_claim_->index()) +
                                      "\n[db]\ndriver = sqlite3\nsource = " + cfg.sqlite_path +
                                      "\n[global]\nmode = saas\n[api]\naddr = 127.0.0.1:0\n[node]\nregister_secret = " +
                                      kRegisterSecret + "\n");
  zone_ = std::make_unique<nodetest::ChildProcess>(
      std::vector<std::string>{ZONE_BINARY, "--conf-dir", zone_conf_.path()}, cwdIn(zone_conf_),
      zone_conf_.File("output.log"));
  ASSERT_TRUE(zone_->WaitForOutput("http listening on", std::chrono::seconds(30))) << zone_->Output();
  zone_port_ = portIn(zone_->Output(), "http listening on [^\\n]*:([0-9]+)");
  ASSERT_GT(zone_port_, 0) << zone_->Output();
}

void MainRoadTest::startTransfer() {
  // The tables the management service keeps in the deployment's database.
  auto r = db().Exec(
      "CREATE TABLE `server_config` (`id` INT, `zerin_manager_code` VARCHAR(255), `max_upload_bps` BIGINT, "
      "`max_download_bps` BIGINT, `package_delete_expire` BIGINT)");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  r = db().Exec("INSERT INTO `server_config` VALUES (1, ?, 0, 0, 7)", kCodename);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  r = db().Exec(
      "CREATE TABLE `zone` (`id` VARCHAR(24) PRIMARY KEY, `name` VARCHAR(50), `host` VARCHAR(50), "
      "`secret_key` VARCHAR(50), `description` VARCHAR(100), `create_at` DATETIME, `update_at` DATETIME)");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  r = db().Exec("INSERT INTO `zone` (`id`, `name`, `host`, `secret_key`, `description`) VALUES (?, ?, ?, ?, ?)",
                kZoneId, "zone e2e", "http://127.0.0.1:" + std::to_string(zone_port_), kZoneKey, "e2e zone");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  auto addr = testing_util::MysqlAddr();
  const std::string source = testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + addr.host +
                             ":" + std::to_string(addr.port) + ")/" + database() + "?charset=utf8mb4";
  transfer_conf_.Write("profile.ini", "[log]\nlevel = 7\n[log.syslog]\n[global]\nmode = saas\n[redis]\nurl = " +
                                          redisUrl(transfer_claim_->index()) + "\n[db]\ndriver = mysql\nsource = " +
                                          source + "\n[rpc]\nuse_manage_rpc = true\nmanage_url = " +
                                          manager_.BaseUrl() +
                                          "\n[api]\naddr = 127.0.0.1:0\ninternal_addr = 127.0.0.1:0\n");
  transfer_ = std::make_unique<nodetest::ChildProcess>(
      std::vector<std::string>{TRANSFER_BINARY, "--conf-dir", transfer_conf_.path()}, cwdIn(transfer_conf_),
      transfer_conf_.File("output.log"));
  ASSERT_TRUE(transfer_->WaitForOutput("internal http listening on", std::chrono::seconds(30))) << transfer_->Output();
  // The public listener's line is the one without "internal".
  std::string out;
  const std::regex line("([^\\n]*)http listening on [^\\n]*:([0-9]+)");
  ASSERT_TRUE(WaitFor([&] {
    out = transfer_->Output();
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
      if ((*it)[1].str().find("internal") == std::string::npos) transfer_port_ = std::stoi((*it)[2]);
    return transfer_port_ > 0;
  }, 10)) << out;
}

void MainRoadTest::startNode() {
  auto profile = nodetest::NodeProfile("http://127.0.0.1:" + std::to_string(zone_port_), kRegisterSecret, node_dir_);
  // Apart from the node tests' ranges.
  profile.Set("kesto", "port_range", "46000,46200");
  profile.Set("kesto", "tcp_port_range", "47000,47200");
  // The zone calls every node's API on port 9008 of the node's address.
  profile.Set("api", "addr", "127.0.0.1:9008");
  node_ = nodetest::StartNode(profile, node_conf_, cwdIn(node_conf_), node_conf_.File("output.log"));
  ASSERT_NE(nodetest::ApiPort(*node_), 0) << node_->Output();
}

zclient::Session MainRoadTest::SessionOf(const std::string& user) const {
  zclient::Session s;
  s.api = "http://127.0.0.1:" + std::to_string(transfer_port_);
  const char* token = user == kUploader ? "sender-token" : user == kRecipientA ? "alice-token" : "bob-token";
  s.token = user + "_" + token;
  return s;
}

zclient::FileShape MainRoadTest::SeedPackage(const std::string& package_id, const std::string& file_id, uint64_t size,
                                             uint64_t seg_size, const std::vector<std::string>& recipients) {
  zclient::FileShape shape{file_id, size, seg_size, static_cast<int>((size + seg_size - 1) / seg_size)};
  transfer::models::Package p;
  p.id = package_id;
  p.project_id = kProjectId;
  p.title = "e2e package";
  p.num_files = 1;
  EXPECT_TRUE(transfer::models::PackageTable().Insert(db(), p).ok());
  int n = 0;
  auto job = [&](const std::string& user, int op) {
    transfer::models::PackageJob j;
    ++n;
    j.id = std::string("5f00000000000000000000") + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
    j.package_id = package_id;
    j.operation = op;
    j.user_id = user;
    EXPECT_TRUE(transfer::models::PackageJobTable().Insert(db(), j).ok());
  };
  job(kUploader, 1);
  for (const auto& r : recipients) job(r, 2);
  transfer::models::File f;
  f.id = file_id;
  f.package_id = package_id;
  f.project_id = kProjectId;
  f.name = "payload.bin";
  f.size = size;
  f.num_segs = shape.num_segs;
  f.seg_avg_size = seg_size;
  EXPECT_TRUE(transfer::models::FileTable().Insert(db(), f).ok());
  return shape;
}

bool MainRoadTest::WaitFor(const std::function<bool()>& pred, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pred();
}

void MainRoadTest::KillNode() {
  if (node_) node_->Kill();
}

void MainRoadTest::RestartNode() {
  if (node_) (void)node_->WaitExit(std::chrono::seconds(5));
  node_.reset();
  startNode();
}

bool MainRoadTest::AllRunning() {
  for (auto* p : {&zone_, &transfer_, &node_})
    if (!*p || (*p)->WaitExit(std::chrono::milliseconds(0)).has_value()) return false;
  return true;
}

std::string MainRoadTest::Logs() const {
  std::string out;
  if (zone_) out += "--- zone ---\n" + zone_->Output();
  if (transfer_) out += "--- transfer ---\n" + transfer_->Output();
  if (node_) out += "--- node ---\n" + node_->Output();
  return out;
}

}  // namespace e2e
