// The transfer program under a service benchmark: its managed
// server_config row, a configuration directory on the test MariaDB
// database and Redis db, the process itself (access log to /dev/null) and
// the port its public API listens on.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "testing/child_process.h"
#include "testing/env.h"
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

  // Writes the server_config row through `db`, starts the program and waits
  // up to 30 s for its public API. REQUIRES: called once.
  platform::Status Start(platform::db::Db& db, const Setup& s) {
    auto made = db.Exec(
        "CREATE TABLE `server_config` (`id` INT, `zerin_manager_code` VARCHAR(255), `max_upload_bps` BIGINT, "
        "`max_download_bps` BIGINT, `package_delete_expire` BIGINT)");
    if (!made.ok()) return made.status();
    auto row = db.Exec("INSERT INTO `server_config` VALUES (1, ?, 0, 0, 7)", s.codename);
    if (!row.ok()) return row.status();
    auto redis = testing_util::RedisAddr();
    auto mysql = testing_util::MysqlAddr();
    conf_.Write("profile.ini",
                "[log]\nlevel = 6\n[log.syslog]\n[global]\nmode = saas\n[redis]\nurl = redis://" + redis.host + ":" +
                    std::to_string(redis.port) + "/" + std::to_string(s.redis_index) + "\n[db]\ndriver = mysql\n" +
                    "source = " + testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" +
                    mysql.host + ":" + std::to_string(mysql.port) + ")/" + s.database +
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

}  // namespace bench_transfer
