// Test fixture that runs the transfer program as a separate process on a
// fresh MariaDB database and a claimed Redis database, with its own
// configuration directory and ephemeral ports, while scripted HTTP servers
// stand in for the management service and a zone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/redis/redis.h"
#include "testing/db_fixture.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace transfer::api::testing {

class TransferProcessTest : public testing_util::MysqlDbTest {
 protected:
  static constexpr char kCodename[] = "mc-under-test";
  static constexpr char kKeyPrefix[] = "zerinZoneTokenKey2024";
  static constexpr char kZoneId[] = "5a0000000000000000000001";
  static constexpr char kZoneSecret[] = "zone-secret-for-tests";
  static constexpr char kProjectId[] = "5b0000000000000000000001";
  static constexpr char kCreatorId[] = "5c0000000000000000000001";

  void SetUp() override;
  void TearDown() override;

  // The tables the management service keeps (server_config with one row of
  // `codename`, zone with the fake zone's row unless `with_zone` is false).
  void ProvisionManaged(const std::string& codename = kCodename, bool with_zone = true);
  // profile.ini of a working configuration; `extra` lines are appended
  // (a later repeat of a key wins). use_manage_rpc is on.
  void WriteProfile(const std::string& extra = "");
  std::string ProfileText(const std::string& extra = "") const;
  // Scripts the fake management service to accept every user, app and
  // member, know the zone and the project, and pass every quota check.
  void ScriptManageDefaults();

  const testing_util::TempDir& confDir() const { return conf_; }
  // The program's working directory (its "./config.ini").
  std::string workDir() const;
  // The Redis URL of the claimed database.
  std::string redisUrl() const;
  std::string mysqlSource() const;
  platform::redis::Pool& redis() { return *redis_; }

  // Starts the program and waits until both listeners listen.
  void StartTransfer();
  // The managed tables, the management defaults, a working profile, then
  // StartTransfer.
  void StartDefault();
  // Runs the program to its end; its exit status (-1 when killed or it did
  // not end within `limit`).
  int RunToExit(std::chrono::seconds limit = std::chrono::seconds(30));
  void StopTransfer();
  std::string Log() const;            // standard error so far
  pid_t pid() const { return pid_; }  // the running program's, -1 when none

  // One request to the public (or the internal) listener.
  platform::http::ClientResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                                      const platform::http::Headers& headers = {});
  platform::http::ClientResponse CallInternal(const std::string& method, const std::string& path,
                                              const std::string& body = "",
                                              const platform::http::Headers& headers = {});
  // A request with the user headers of user `user_id`.
  platform::http::ClientResponse CallAsUser(const std::string& user_id, const std::string& method,
                                            const std::string& path, const std::string& body = "");
  // A zone token of `zone_id` for audience `codename`, valid for an hour.
  static std::string ZoneToken(const std::string& zone_id = kZoneId, const std::string& secret = kZoneSecret,
                               const std::string& codename = kCodename);

  testing_util::FakeHttpServer manage_;
  testing_util::FakeHttpServer zone_;
  int port_ = 0;
  int internal_port_ = 0;

 private:
  pid_t spawn();
  platform::http::ClientResponse callPort(int port, const std::string& method, const std::string& path,
                                          const std::string& body, const platform::http::Headers& headers);

  testing_util::TempDir conf_;
  std::optional<testing_util::RedisDbClaim> claim_;
  std::optional<platform::redis::Pool> redis_;
  pid_t pid_ = -1;
};

}  // namespace transfer::api::testing
