// The stage of a transfer service benchmark: a MariaDB database and a
// Redis db of its own on the test servers, the management service and the
// zone as scripted fakes answering what every benchmark needs, and the
// transfer program itself (managed server_config row, configuration
// directory, access log to /dev/null, the port of its public API).
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/load_figures.h"

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "platform/http/client.h"
#include "testing/child_process.h"
#include "testing/db_fixture.h"
#include "testing/env.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace bench_transfer {

struct Setup {
  std::string bin;         // absolute path of the transfer program
  std::string database;    // on the test MariaDB
  int redis_index = 0;     // db index on the test Redis
  std::string manage_url;  // the management service (a fake)
  std::string codename;    // this deployment's code name
};

// A running program; killed and reaped when dropped.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { Stop(); }

  // Kills and reaps the program (before its database is dropped).
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Writes the server_config row through `db` (`first`: the deployment's
  // first instance; the others find it), starts the program and waits up
  // to 30 s for its public API. REQUIRES: called once.
  platform::Status Start(platform::db::Db& db, const Setup& s, bool first = true) {
    if (first) {
      auto made = db.Exec(
          "CREATE TABLE `server_config` (`id` INT, `zerin_manager_code` VARCHAR(255), `max_upload_bps` BIGINT, "
          "`max_download_bps` BIGINT, `package_delete_expire` BIGINT)");
      if (!made.ok()) return made.status();
      auto row = db.Exec("INSERT INTO `server_config` VALUES (1, ?, 0, 0, 7)", s.codename);
      if (!row.ok()) return row.status();
    }
    auto redis = testing_util::RedisAddr();
    auto mysql = testing_util::MysqlAddr();
    conf_.Write("profile.ini", "[log]\nlevel = 6\n[log.syslog]\n[global]\nmode = saas\n[redis]\nurl = redis://" +
                                   redis.host + ":" + std::to_string(redis.port) + "/" + std::to_string(s.redis_index) +
                                   "\n[db]\ndriver = mysql\n" + "source = " + testing_util::MysqlUser() + ":" +
                                   testing_util::MysqlPassword() + "@tcp(" + mysql.host + ":" +
                                   std::to_string(mysql.port) + ")/" + s.database +
                                   "\n[rpc]\nuse_manage_rpc = true\nmanage_url = " + s.manage_url +
                                   "\n[api]\naddr = 127.0.0.1:0\ninternal_addr = 127.0.0.1:0\n");
    conf_.Write("work/.keep", "");
    const std::string err = conf_.File("stderr.log");
    pid_ = testing_util::SpawnProgram({s.bin, "--conf-dir", conf_.path()}, conf_.File("work"), "/dev/null", err);
    if (pid_ <= 0) return platform::Status(platform::Code::kIo, "cannot start " + s.bin);
    for (int i = 0; i < 1500; ++i) {
      std::string log = testing_util::TempDir::Read(err);
      if ((port_ = publicPort(log)) > 0) return platform::Status::Ok();
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return platform::Status(platform::Code::kIo, "transfer exited:\n" + log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return platform::Status(platform::Code::kIo, "transfer did not listen");
  }

  int port() const { return port_; }
  // What the program wrote to its standard error so far.
  std::string Log() const { return testing_util::TempDir::Read(conf_.File("stderr.log")); }

 private:
  // The port of the first complete " http listening on host:port" line that
  // is not the internal API's; 0 while there is none.
  static int publicPort(const std::string& log) {
    for (size_t from = 0; (from = log.find(" http listening on ", from)) != std::string::npos; ++from) {
      size_t line = log.rfind('\n', from);
      line = line == std::string::npos ? 0 : line + 1;
      size_t eol = log.find('\n', from);
      if (eol == std::string::npos) return 0;
      std::string text = log.substr(line, eol - line);
      if (text.find("internal http listening") == std::string::npos)
        return std::atoi(text.substr(text.rfind(':') + 1).c_str());
    }
    return 0;
  }

  testing_util::TempDir conf_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The ids the fakes answer for.
struct Ids {
  std::string codename;
  std::string zone_id;
  std::string zone_secret;
  std::string project_id;
};

inline constexpr char kManagePrefix[] = "/manager_private/api/v1";

class Stage {
 public:
  // Creates database `prefix` + pid, claims a Redis db and starts the fakes:
  // every user signs in and is active and a member, every transfer is
  // allowed, the project lies in the zone, whose address and secret the
  // management service gives.
  platform::Status Open(const std::string& prefix, const Ids& ids) {
    using nlohmann::json;
    database_ = prefix + std::to_string(::getpid());
    auto admin = platform::db::Db::Open(testing_util::TestMysqlConfig());
    if (!admin.ok()) return admin.status();
    admin_ = std::move(*admin);
    if (auto made = admin_->Exec("CREATE DATABASE `" + database_ + "`"); !made.ok()) return made.status();
    created_ = true;
    auto claim = testing_util::RedisDbClaim::Acquire();
    if (!claim.ok()) return claim.status();
    claim_.emplace(std::move(*claim));
    auto db = platform::db::Db::Open(testing_util::TestMysqlConfig(database_));
    if (!db.ok()) return db.status();
    db_ = std::move(*db);
    if (auto st = manage_.Start(); !st.ok()) return st;
    if (auto st = zone_.Start(); !st.ok()) return st;
    const std::string m = kManagePrefix;
    manage_.Answer("GET", m + "/auth", {200, {}, R"({"ret":1})"});
    manage_.Answer("GET", m + "/chk_app_active", {200, {}, R"({"ret":1})"});
    manage_.Answer("GET", m + "/chk_project_user", {200, {}, "[1]"});
    manage_.Answer("GET", m + "/check_op", {200, {}, R"({"ret":1})"});
    manage_.Answer("GET", m + "/projects/" + ids.project_id,
                   {200,
                    {},
                    json{{"id", ids.project_id},
                         {"zone_id", ids.zone_id},
                         {"company_id", "c1"},
                         {"creater", {{"id", "5c0000000000000000000001"}}}}
                        .dump()});
    manage_.Answer(
        "GET", m + "/zones/" + ids.zone_id,
        {200, {}, json{{"id", ids.zone_id}, {"host", zone_.BaseUrl()}, {"secret_key", ids.zone_secret}}.dump()});
    manage_.Answer("POST", m + "/keepalive", {200, {}, "{}"});
    ids_ = ids;
    return platform::Status::Ok();
  }

  // Stops the programs and drops the database.
  ~Stage() {
    for (auto& p : programs_) p->Stop();
    if (created_) (void)admin_->Exec("DROP DATABASE `" + database_ + "`");
  }

  // Starts `instances` programs of one deployment on the database and Redis
  // database. REQUIRES: Open succeeded; called once.
  platform::Status StartProgram(const std::string& bin, int instances = 1) {
    for (int i = 0; i < std::max(instances, 1); ++i) {
      programs_.push_back(std::make_unique<Program>());
      auto st = programs_.back()->Start(*db_, {bin, database_, claim_->index(), manage_.BaseUrl(), ids_.codename},
                                        /*first=*/i == 0);
      if (!st.ok()) return st;
    }
    return platform::Status::Ok();
  }

  platform::db::Db& db() { return *db_; }
  testing_util::FakeHttpServer& manage() { return manage_; }
  testing_util::FakeHttpServer& zone() { return zone_; }
  int port(size_t instance = 0) const { return programs_.at(instance)->port(); }
  size_t instances() const { return programs_.size(); }
  std::string ProgramLog(size_t instance) const { return programs_.at(instance)->Log(); }
  // The claimed Redis database the program uses.
  int redis_index() const { return claim_->index(); }

 private:
  Ids ids_;
  std::string database_;
  bool created_ = false;
  std::unique_ptr<platform::db::Db> admin_, db_;
  std::optional<testing_util::RedisDbClaim> claim_;
  testing_util::FakeHttpServer manage_, zone_;
  std::vector<std::unique_ptr<Program>> programs_;
};

// One request of a load run against the program on `port`: true on 200,
// otherwise the failure is noted for the report.
inline bool Call(int port, const std::string& method, const std::string& path, const std::string& body,
                 platform::http::Headers headers) {
  platform::http::ClientRequest req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.body = body;
  req.headers = std::move(headers);
  if (!body.empty()) req.headers.emplace("Content-Type", "application/json");
  req.timeout = std::chrono::seconds(30);
  auto r = platform::http::Call(req);
  if (r.ok() && r->status == 200) return true;
  bench_load::NoteFailure(path + ": " + (r.ok() ? std::to_string(r->status) + " " + r->body : r.status().ToString()));
  return false;
}

// The program's absolute path (it starts in another directory), "" when
// there is none.
inline std::string AbsoluteProgram(const std::string& bin) {
  char* abs = ::realpath(bin.c_str(), nullptr);
  if (abs == nullptr) return "";
  std::string out = abs;
  std::free(abs);
  return out;
}

// Options of a load benchmark: --bin PATH (made absolute: the program
// starts in another directory), --clients N, --seconds S and the integer
// options in `extra`; anything else prints `usage` and exits.
struct LoadArgs {
  std::string bin;
  int clients = 64;
  int seconds = 10;
};

inline LoadArgs ParseLoadArgs(int argc, char** argv, const std::string& usage,
                              const std::vector<std::pair<std::string, int*>>& extra) {
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s\nusage: %s\n", why.c_str(), usage.c_str());
    std::exit(1);
  };
  LoadArgs a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const std::string v = argv[i + 1];
    int* target = k == "--clients" ? &a.clients : k == "--seconds" ? &a.seconds : nullptr;
    for (const auto& [name, field] : extra)
      if (k == name) target = field;
    if (k == "--bin")
      a.bin = v;
    else if (target)
      *target = std::atoi(v.c_str());
    else
      fail("unknown option " + k);
  }
  if (a.bin.empty() || a.clients < 1 || a.seconds < 1) fail("--bin is required; clients and seconds at least 1");
  std::string abs = AbsoluteProgram(a.bin);
  if (abs.empty()) fail("no program at " + a.bin);
  a.bin = abs;
  return a;
}

}  // namespace bench_transfer
