// A test's own world for the data query service: the log, report and
// product databases, Redis database 4 claimed for the test, the stand-in of
// the caller-authentication URL, a configuration directory, the program as
// a process, and helpers that write report rows and call the listeners.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/redis/redis.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace abacus::testing {

// Sections and keys of a profile, written in this order.
using Profile = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
// Sets (or adds) section.key; an empty `value` with `erase` drops the key.
void SetKey(Profile& p, const std::string& section, const std::string& key, const std::string& value);
void EraseKey(Profile& p, const std::string& section, const std::string& key);
void EraseSection(Profile& p, const std::string& section);

struct Answer {
  int status = 0;  // 0: no answer (transport error)
  std::string body;
  nlohmann::json json;  // null when the body is not JSON
};

// One running service. The destructor kills it when still running.
class Service {
 public:
  Service(std::unique_ptr<testing_util::ChildProcess> child, std::string log_path)
      : child_(std::move(child)), log_path_(std::move(log_path)) {}
  // Waits for "Run..." and reads the bound ports from the log; false when
  // the process ended or did not get there in time.
  bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(30));
  testing_util::ChildProcess& process() { return *child_; }
  std::string Log() const;
  std::string Output() const { return child_->Output(); }
  int port() const { return port_; }
  int internal_port() const { return internal_port_; }
  bool https() const { return https_; }

  // GET path (with query) on the public listener, with the caller headers
  // when not empty.
  Answer Get(const std::string& target, const std::string& token = "u1_abc", const std::string& auth_type = "1");
  Answer GetInternal(const std::string& target);

 private:
  Answer call(int port, bool https, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers);
  std::unique_ptr<testing_util::ChildProcess> child_;
  std::string log_path_;
  int port_ = 0, internal_port_ = 0;
  bool https_ = false;
};

class AbacusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Every section the service needs, on this test's databases and Redis,
  // the stand-in's "/auth" and ports 0 on 127.0.0.1.
  Profile DefaultProfile() const;
  void WriteProfile(const Profile& p);
  // Starts the program on the profile written last (or the default one).
  std::unique_ptr<Service> Start();
  // Start() and WaitReady(); fails the test when it does not come up.
  std::unique_ptr<Service> StartReady();
  // Runs a start that must fail: its exit status (-100 when it kept running).
  int RunToExit(std::string* output, std::string* log);

  platform::db::Db& reportDb() { return dbs_->db(testing_util::AdminDb::kReport); }
  platform::db::Db& userDb() { return dbs_->db(testing_util::AdminDb::kZerin); }
  platform::db::Db& logDb() { return dbs_->db(testing_util::AdminDb::kLog); }
  testing_util::AdminDatabases& dbs() { return *dbs_; }
  // Redis database 4 (claimed by SetUp).
  platform::redis::Pool& cache() { return *cache_; }
  testing_util::FakeHttpServer& auth() { return auth_; }
  testing_util::TempDir& dir() { return dir_; }
  std::string Dsn(testing_util::AdminDb which) const;
  std::string RedisUrl(int db) const;
  std::string LogPath() const { return dir_.File("abacus.log"); }

  // Report rows. `figures` names columns of the row's table.
  using Figures = std::map<std::string, int64_t>;
  void AddRootHour(const std::string& root, const std::string& dt, const Figures& figures);
  void AddProjectHour(const std::string& project, const std::string& user, const std::string& dt,
                      const Figures& figures);
  void AddOverview(const std::string& company, const std::string& dt, const Figures& figures);
  // Product rows for scoping.
  void AddUser(const std::string& id, const std::string& company, int company_role);
  void AddProject(const std::string& id, const std::string& company, const std::string& creator);
  void AddMember(const std::string& project, const std::string& user, int role);
  // Log rows: an operation of `op_user` in `company` at `at`; a task hour
  // of root user `root` (operation 1 upload, 2 download) ending at `finish`.
  void AddLogOp(const std::string& op_user, const std::string& company, const std::string& at);
  void AddTaskHour(const std::string& root, int operation, int64_t traffic, const std::string& finish);
  // Sets status_dt of row "002".
  void SetStatus002(const std::string& dt);

 private:
  void exec(platform::db::Db& db, const std::string& sql, const std::vector<platform::db::Value>& args);

  std::unique_ptr<testing_util::AdminDatabases> dbs_;
  std::optional<testing_util::RedisDbClaim> claim_;
  std::optional<platform::redis::Pool> cache_;
  testing_util::FakeHttpServer auth_;
  testing_util::TempDir dir_;
  int seq_ = 0;
};

// The figure "name" of a JSON object, -1 when absent.
int64_t Fig(const nlohmann::json& j, const char* name);

}  // namespace abacus::testing
