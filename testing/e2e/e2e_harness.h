// The whole main road on loopback for end-to-end tests: the management
// stand-in in-process; the zone (SQLite), the transfer service (the test's
// MariaDB database) and a node as real processes, each with its own
// configuration directory, Redis database and ports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/tests/child_process.h"
#include "platform/db/db.h"
#include "platform/redis/redis.h"
#include "testing/client/client.h"
#include "testing/db_fixture.h"
#include "testing/manager/stand_in.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace e2e {

class MainRoadTest : public testing_util::MysqlDbTest {
 protected:
  static constexpr char kCodename[] = "mc-e2e";
  static constexpr char kZoneId[] = "5a00000000000000000000e2";
  static constexpr char kZoneKey[] = "zone-key-of-the-e2e-test";
  static constexpr char kRegisterSecret[] = "register-secret-of-the-e2e-test";
  static constexpr char kProjectId[] = "5b00000000000000000000e2";
  static constexpr char kUploader[] = "5c00000000000000000000a1";
  static constexpr char kRecipientA[] = "5c00000000000000000000b1";
  static constexpr char kRecipientB[] = "5c00000000000000000000b2";

  void SetUp() override;
  void TearDown() override;

  // Starts zone, manager, transfer and node, then waits until the node
  // serves its API (it is online at the zone once it has logged in).
  void StartAll();

  // The client session of `user` against the transfer service.
  zclient::Session SessionOf(const std::string& user) const;
  // A package of one file of `size` bytes in segments of `seg_size`, the
  // uploader's job and one download job per recipient (the package rows the
  // creation routes make).
  zclient::FileShape SeedPackage(const std::string& package_id, const std::string& file_id, uint64_t size,
                                 uint64_t seg_size, const std::vector<std::string>& recipients);

  // Polls `pred` every 100 ms up to `seconds`.
  static bool WaitFor(const std::function<bool()>& pred, int seconds);

  std::string Logs() const;  // every process's output, for failure messages

  // Base URLs of the running programs ("http://127.0.0.1:<port>").
  std::string TransferUrl() const { return "http://127.0.0.1:" + std::to_string(transfer_port_); }
  std::string ZoneUrl() const { return "http://127.0.0.1:" + std::to_string(zone_port_); }
  static std::string NodeUrl() { return "http://127.0.0.1:9008"; }
  // Whether each program still runs.
  bool AllRunning();
  // kill -9 of the node, and its start again with the same identity and
  // storage (waits until its API serves).
  void KillNode();
  void RestartNode();

  platform::redis::Pool& transferRedis() { return *transfer_redis_; }
  manager::StandIn& manager() { return manager_; }
  testing_util::TempDir& work() { return work_; }

 private:
  void startZone();
  void startTransfer();
  void startNode();

  testing_util::TempDir work_;
  testing_util::TempDir zone_conf_, transfer_conf_, node_conf_, node_dir_;
  std::optional<testing_util::RedisDbClaim> zone_claim_, transfer_claim_;
  std::optional<platform::redis::Pool> transfer_redis_;
  std::unique_ptr<platform::db::Db> zone_db_;
  manager::StandIn manager_;
  std::unique_ptr<nodetest::ChildProcess> zone_, transfer_, node_;
  int zone_port_ = 0;
  int transfer_port_ = 0;
};

}  // namespace e2e
