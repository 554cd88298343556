// Test fixture that runs the admin program as a child process on fresh
// administration databases and Redis database 7 of the test server (the
// program always selects 7; the claim makes such tests take turns), with
// its own configuration directory and a free port.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/redis/redis.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace admin::testing {

// A working profile.ini of either back end: the databases as `config`
// gives them, the test Redis (its URL naming database 3), the listener on
// `port`, the picture and report directories below `dir`, and peers on a
// closed port.
std::string BackendProfileText(const std::function<platform::db::Config(testing_util::AdminDb)>& config, int port,
                               const std::string& dir);

class AdminProcessTest : public testing_util::AdminSchemaTest {
 protected:
  static constexpr char kSystemId[] = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60";

  void SetUp() override;
  void TearDown() override;

  // A working profile.ini; `extra` lines are appended to it (a later key
  // of a section wins, a section may be given again).
  std::string ProfileText(const std::string& extra = "") const;
  void WriteProfile(const std::string& text);

  // Starts the program; true once it listens.
  bool Start();
  // Starts the program anew and runs it to its end: its exit status, -1
  // when killed or still running after `limit`.
  int RunToExit(std::chrono::seconds limit = std::chrono::seconds(30));
  // Waits for the started program to end; as RunToExit.
  int WaitExit(std::chrono::seconds limit = std::chrono::seconds(30));
  // Ends the started program (SIGTERM, so that a leak check at its exit
  // runs; SIGKILL when it has not ended within `limit`) and fails the test
  // when its output holds a sanitizer's report. Start, RunToExit and
  // TearDown call it before they drop a program.
  void Retire(std::chrono::seconds limit = std::chrono::seconds(20));
  // Listens on the program's port from this process: the file descriptor
  // to close, -1 on failure.
  int OccupyPort() const;
  void Signal(int signal) { child_->Signal(signal); }
  std::string Output() const { return child_ ? child_->Output() : ""; }

  platform::http::ClientResponse Call(const std::string& method, const std::string& path,
                                      const platform::http::Headers& headers = {});
  // As Call, with `body` sent raw under `content_type` ("" sends none).
  platform::http::ClientResponse CallBody(const std::string& method, const std::string& path, const std::string& body,
                                          const platform::http::Headers& headers = {},
                                          const std::string& content_type = "application/json");
  // As Call with "<AuthHeader()>: Bearer <token>" and, when `body` is not
  // null, its JSON text as the body.
  platform::http::ClientResponse CallAs(const std::string& token, const std::string& method, const std::string& path,
                                        const nlohmann::json& body = nullptr);
  // A sign-in token of administrator `iss` ("<id>-<name>") with `suffix`.
  static std::string Token(const std::string& iss, const std::string& suffix, int64_t exp);

  const testing_util::TempDir& confDir() const { return conf_; }
  // The program the fixture runs; the company back end's fixture runs its
  // own on the same profile.
  virtual std::string Binary() const { return ADMIN_BINARY; }
  // The request header of the sign-in token.
  virtual std::string AuthHeader() const { return "Authorization"; }
  int port() const { return port_; }
  platform::redis::Pool& redis7() { return *redis_; }
  // The started program's resident memory in kB (VmRSS), -1 when unknown.
  int64_t ResidentKb() const;

 private:
  testing_util::TempDir conf_;
  int port_ = 0;
  std::optional<testing_util::RedisDbClaim> claim_;
  std::optional<platform::redis::Pool> redis_;
  std::unique_ptr<testing_util::ChildProcess> child_;
};

}  // namespace admin::testing
