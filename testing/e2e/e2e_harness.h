// The whole main road on loopback for end-to-end tests: a redis-server of
// the test's own for the transfer service and another for the zone; the
// management stand-in and a load-balancer stand-in
// in-process; the zone (SQLite), two transfer-service instances (one MariaDB
// database of the test, one Redis database) and two nodes (127.0.0.1:9008
// and 127.0.0.2:9008) as real processes, each with its own configuration
// directory and ports. Faults are made with the Kill/Stop/Restart calls.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/redis/redis.h"
#include "testing/child_process.h"
#include "testing/client/client.h"
#include "testing/db_fixture.h"
#include "testing/e2e/private_redis.h"
#include "testing/forwarder/forwarder.h"
#include "testing/manager/stand_in.h"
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
  static constexpr int kInstances = 2;  // transfer-service instances
  static constexpr int kNodes = 2;
  // Redis databases of the private servers.
  static constexpr int kTransferRedisDb = 1;
  static constexpr int kZoneRedisDb = 2;

  MainRoadTest();
  ~MainRoadTest() override;
  void SetUp() override;
  void TearDown() override;

  // Starts the private Redis servers, zone, manager, both transfer instances behind
  // the forwarder and both nodes, then waits until both nodes have logged
  // in at the zone.
  void StartAll();

  // The client session of `user` against the transfer service (through
  // the forwarder).
  zclient::Session SessionOf(const std::string& user) const;
  // Polls `pred` every 100 ms up to `seconds`.
  static bool WaitFor(const std::function<bool()>& pred, int seconds);

  std::string Logs() const;  // every process's output, for failure messages

  // The transfer service as clients and the zone reach it: the forwarder
  // ("http://127.0.0.1:<port>").
  std::string TransferUrl() const { return forwarder_.BaseUrl(); }
  // One instance directly.
  std::string InstanceUrl(int i) const { return "http://127.0.0.1:" + std::to_string(transfer_port_[i]); }
  // Instance i's internal listener.
  std::string InternalUrl(int i) const { return "http://127.0.0.1:" + std::to_string(transfer_internal_port_[i]); }
  std::string ZoneUrl() const { return "http://127.0.0.1:" + std::to_string(zone_port_); }
  // Node i's address and API ("http://127.0.0.<i+1>:9008").
  static std::string NodeHost(int i) { return "127.0.0." + std::to_string(i + 1); }
  static std::string NodeUrl(int i = 0) { return "http://" + NodeHost(i) + ":9008"; }
  // Node i's storage directory (its entry "data1").
  std::string NodeStorage(int i) const { return node_dir_[i].File("data1"); }
  // Whether each program still runs.
  bool AllRunning();

  // kill -9 of node i, and its start again with the same identity, storage
  // and ports (waits until it has logged in again).
  void KillNode(int i = 0);
  void RestartNode(int i = 0);
  // kill -9 of transfer instance i.
  void KillTransfer(int i);
  // SIGTERM to transfer instance i, then a wait of up to `limit` for its
  // end: its exit status, -1 when a signal ended it or it had to be killed
  // at the limit.
  int SigtermTransfer(int i, std::chrono::milliseconds limit);
  // kill -9 of the zone, and its start again on the same port and database
  // (waits until both nodes have logged in again).
  void KillZone();
  void RestartZone();
  // Both private Redis servers: a graceful stop (their data saved) and a
  // start on the same ports with the saved data.
  void StopRedis();
  void StartRedis();
  // kill -9 of the zone's redis-server and its start again without any
  // data (as a Redis that keeps none restarts), then waits for every node
  // to log in again.
  void RestartZoneRedisWithoutData();

  // A node token of node i as the zone signs them (its id from the
  // registration, its row in the zone's database), for posts in the node's
  // name; empty when the row cannot be read.
  std::string NodeToken(int i) const;
  // Lines appended to the [api] section of each transfer instance's
  // profile. REQUIRES: before StartAll.
  void SetTransferApiExtra(std::string lines) { transfer_api_extra_ = std::move(lines); }

  platform::redis::Pool& transferRedis() { return *transfer_redis_; }
  manager::StandIn& manager() { return manager_; }
  testing_util::Forwarder& forwarder() { return forwarder_; }
  testing_util::TempDir& work() { return work_; }

 private:
  void startZone();
  void startTransfer(int i);
  void startNode(int i);
  // Output of the program, with that of its earlier runs.
  static std::string outputOf(const std::unique_ptr<testing_util::ChildProcess>& p, const std::string& earlier);

  testing_util::TempDir work_, redis_dir_, zone_redis_dir_;
  testing_util::TempDir zone_conf_;
  std::array<testing_util::TempDir, kInstances> transfer_conf_;
  std::array<testing_util::TempDir, kNodes> node_conf_, node_dir_;
  PrivateRedis redis_;       // the transfer service's
  PrivateRedis zone_redis_;  // the zone's
  std::optional<platform::redis::Pool> transfer_redis_;
  std::unique_ptr<platform::db::Db> zone_db_;
  manager::StandIn manager_;
  testing_util::Forwarder forwarder_;
  std::unique_ptr<testing_util::ChildProcess> zone_;
  std::array<std::unique_ptr<testing_util::ChildProcess>, kInstances> transfer_;
  std::array<std::unique_ptr<testing_util::ChildProcess>, kNodes> node_;
  // What the killed runs wrote, for Logs().
  std::string zone_earlier_;
  std::array<std::string, kNodes> node_earlier_;
  int zone_port_ = 0;
  std::array<int, kInstances> transfer_port_{};
  std::array<std::pair<std::string, std::string>, kNodes> node_accounts_;  // id, password
  std::string transfer_api_extra_;
  std::array<int, kInstances> transfer_internal_port_{};
};

}  // namespace e2e
