// Test fixture that runs the zone program as a separate process on a fresh
// MariaDB database (or SQLite file) and a claimed Redis database, with its
// own configuration directory and an ephemeral port, and talks to it over
// HTTP as nodes and deployments do.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/db/db.h"
#include "platform/http/client.h"
#include "platform/redis/redis.h"
#include "testing/db_fixture.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"
#include "zone/service/services.h"

namespace zone::testing {

// A claimed Redis database of the test server, flushed when opened and
// when closed.
class TestRedisDb {
 public:
  // Fails when no database can be claimed or reached.
  [[nodiscard]] platform::Status Open();
  void Close();
  ~TestRedisDb() { Close(); }

  int index() const { return claim_->index(); }
  platform::redis::Pool& pool() { return *pool_; }

 private:
  std::optional<testing_util::RedisDbClaim> claim_;
  std::optional<platform::redis::Pool> pool_;
};

// What a registered and logged-in node holds.
struct NodeCreds {
  std::string id;
  std::string password;
  std::string token;
  std::string api_key;
};

class ZoneProcessTest : public testing_util::MysqlDbTest {
 protected:
  static constexpr char kZoneId[] = "zone-under-test";
  static constexpr char kZoneKey[] = "zone-key-0123456789abcdef";
  static constexpr char kRegisterSecret[] = "register-secret-for-tests";
  static constexpr char kKeySalt[] = "zerinZoneTokenKey2024";

  void SetUp() override;
  void TearDown() override;

  // Where the zone's database lives: this test's MariaDB database (default)
  // or a SQLite file in the configuration directory.
  void UseSqlite();
  // The database the zone uses, opened by the test for its own checks.
  platform::db::Db& zoneDb();
  // The zone's Redis database.
  platform::redis::Pool& redis() { return redis_.pool(); }

  // Creates the tables and provisions config row "zone" (unless
  // zone_content is nullopt) and manage-center rows.
  void Provision(const std::optional<std::string>& zone_content);
  void Provision() { Provision(DefaultZoneContent()); }
  static std::string DefaultZoneContent();
  void AddManageCenter(const std::string& codename, const std::string& url);

  // profile.ini: a working configuration; `extra` lines are appended
  // (a later repeat of a key wins). Its stop bound is 5 s, so that a case
  // that ends with a deployment down does not wait the default 30 s.
  void WriteProfile(const std::string& extra = "");
  const testing_util::TempDir& confDir() const { return conf_; }
  // The program's working directory (its "./config.ini"), inside confDir().
  std::string workDir() const;

  // Arguments given to the program after --conf-dir.
  void SetExtraArgs(std::vector<std::string> args) { extra_args_ = std::move(args); }

  // Starts the program and waits until it listens; fails the test when it
  // exits first.
  void StartZone();
  // Runs the program to its end; its exit status (-1 when killed by a
  // signal, or it did not end within `limit`).
  int RunToExit(std::chrono::seconds limit = std::chrono::seconds(30));
  void StopZone();
  // kill -9 of the running program: nothing it holds is finished.
  void KillZone();
  // Sends `sig` to the running program, then waits up to `limit` for its
  // end: its exit status, -1 when a signal ended it or it had to be killed
  // at the limit. The program counts as not running afterwards.
  int SignalZone(int sig, std::chrono::milliseconds limit);
  // Everything the program wrote on standard error so far.
  std::string ZoneLog() const;

  // One request to the zone; body sent as JSON when not empty.
  platform::http::ClientResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                                      const platform::http::Headers& headers = {});
  platform::http::ClientResponse CallAsNode(const NodeCreds& node, const std::string& path, const std::string& body);
  // With a deployment token of code name "mc-admin" (see Provision).
  platform::http::ClientResponse CallAsAdmin(const std::string& method, const std::string& path,
                                             const std::string& body = "");
  // A deployment token signed by the transfer service's own zone client.
  std::string DeploymentToken(const std::string& codename) const;

  // Registers a common node (with the secret) and logs it in with one fs
  // storage.
  NodeCreds RegisterNode(int priority = 0);
  void Login(NodeCreds* node, const std::string& interface_addr = "10.1.2.3");

  // The node's record in "zerin:nodes" ("" when absent), and setting its
  // "UpdateTimestamp".
  std::string Record(const std::string& node_id);
  void SetStamp(const std::string& node_id, int64_t stamp);
  static int64_t Now();

  int port() const { return port_; }
  // The running program's process id (-1 when not running).
  pid_t pid() const { return pid_; }

 private:
  pid_t spawnZone();

  testing_util::TempDir conf_;
  TestRedisDb redis_;
  bool sqlite_ = false;
  std::unique_ptr<platform::db::Db> sqlite_db_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::vector<std::string> extra_args_;
};

// The zone's services in-process on this test's MariaDB database and a
// claimed Redis database, with a clock the test steps (starting at kT0)
// and background work run inline.
class ZoneServicesTest : public testing_util::MysqlDbTest {
 protected:
  static constexpr int64_t kT0 = 1800000000;
  static constexpr char kSecret[] = "the-registration-secret";

  void SetUp() override;
  void TearDown() override;

  // Builds the services; `adjust` may change settings and options first.
  void Build(const std::function<void(service::ZoneSettings&, service::ServicesOptions&)>& adjust = {});

  // A registered node (its id and password), from `ip`.
  msg::NodeRegisterRsp RegisterNode(const std::string& ip = "192.0.2.10", int priority = 0);
  // A registered node logged in now with these storages; its id.
  std::string LoginNode(const std::vector<msg::StorageInfo>& storages, int priority = 0,
                        const std::string& ip = "192.0.2.10");
  // Sets the node's last keepalive `age` seconds before now.
  void SetNodeAge(const std::string& id, int64_t age);

  platform::redis::Pool& redis() { return redis_db_.pool(); }
  service::Services& services() { return *services_; }

  std::atomic<int64_t> now_{kT0};
  TestRedisDb redis_db_;
  std::unique_ptr<service::Services> services_;
};

}  // namespace zone::testing
