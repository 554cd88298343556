// Latency of the user lists of both administration back ends over 10,000
// users of one company (1,000 more on its blacklist): GET "/zerin/users"
// paged (50) and unpaged and GET "/zerin/users/blacklist", n clients in a
// loop. The admin and company programs run as processes on the servers of
// scripts/servers (ZERIN_TEST_MYSQL*, ZERIN_TEST_REDIS) with Redis database
// 7, which this program claims; the management stand-in (online states)
// runs in this process.
//   users_load [--clients N] [--seconds S]   (default 16, 5)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "bench/load_figures.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/env.h"
#include "testing/manager/stand_in.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSystemId[] = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60";
constexpr int kUsers = 10000;
// These follow the first kUsers in the numbering: users 10000 to 10999 go on the blacklist. The
// literal b010000 in main has to change along with kUsers.
constexpr int kListed = 1000;

std::string dsn(const testing_util::AdminDatabases& dbs, testing_util::AdminDb which) {
  auto a = testing_util::MysqlAddr();
  return testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + a.host + ":" +
         std::to_string(a.port) + ")/" + dbs.name(which);
}

// Issued at now - 600 s and expiring at now + 3000 s. Both tokens are made before the first
// program starts, so all eight runs have to fit in that time; at 5 s each they take 40 s plus
// starts and stops. A signing failure gives an empty token.
std::string token(const std::string& iss, const std::string& suffix) {
  platform::jwt::Claims c;
  const int64_t exp = static_cast<int64_t>(std::time(nullptr)) + 3000;
  c.Set("iss", iss).Set("iat", exp - 3600).Set("exp", exp);
  return platform::jwt::SignHs256(c, std::string(kSystemId) + suffix).value_or("");
}

// Rows `from` to `to` (exclusive) of users "b<n>", in one statement.
bool addUsers(platform::db::Db& db, int from, int to) {
  std::string values;
  for (int i = from; i < to; ++i) {
    // Zero padding makes text order match number order, which the blacklist's user_id comparison
    // relies on: b009999 sorts before b010000. The letter, six digits and the terminator take 8 of
    // the 16 bytes.
    char id[16];
    std::snprintf(id, sizeof id, "b%06d", i);
    values += std::string(values.empty() ? "" : ",") + "('" + id + "','name " + id + "','" + id + "@bench.example','" +
              id + "','x','ca',0,1,NOW(),NOW(),0)";
  }
  return db
      .Exec(
          "INSERT INTO user (user_id, user_name, email, account, password, company_id, company_role, role,"
          " create_at, update_at, state) VALUES " +
          values)
      .ok();
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 16, seconds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--clients") == 0) clients = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[++i]);
  }
  auto dbs = testing_util::AdminDatabases::Create();
  if (!dbs.ok()) {
    std::fprintf(stderr, "databases: %s\n", dbs.status().ToString().c_str());
    return 1;
  }
  // The index is fixed because the Redis URL in the profile below ends in the same 7; change both
  // together.
  auto claim = testing_util::RedisDbClaim::AcquireIndex(7);
  if (!claim.ok()) {
    std::fprintf(stderr, "redis: %s\n", claim.status().ToString().c_str());
    return 1;
  }
  auto& zerin = (*dbs)->db(testing_util::AdminDb::kZerin);
  auto& admin_db = (*dbs)->db(testing_util::AdminDb::kAdmin);
  // The && chain stops at the first failed insert. The rows chief and root are the accounts the
  // two tokens name as issuer, and system_id is the value their signing keys start with.
  bool filled =
      zerin
          .Exec("INSERT INTO server_config (id, system_id, server_name) VALUES (1, ?, 'zerin')", std::string(kSystemId))
          .ok() &&
      zerin
          .Exec(
              "INSERT INTO company (id, name, short_name, account_quota, expired_at) VALUES "
              "('ca', 'bench', 'bench', 100000, '2099-01-01 00:00:00')")
          .ok() &&
      zerin
          .Exec(
              "INSERT INTO user (user_id, user_name, email, account, password, company_id, company_role,"
              " role) VALUES ('chief', 'chief', 'chief@bench.example', 'chief', 'x', 'ca', 3, 0)")
          .ok() &&
      admin_db.Exec("INSERT INTO auth_user (id, username, is_superuser, is_active) VALUES (1, 'root', 1, 1)").ok();
  // Eleven statements of 1,000 rows. addUsers gets a full 1,000 each time, so kUsers + kListed
  // should stay a multiple of 1,000.
  for (int from = 0; filled && from < kUsers + kListed; from += 1000) filled = addUsers(zerin, from, from + 1000);
  // LIKE 'b%' keeps out chief, which also sorts after b010000; what remains is b010000 to b010999.
  filled = filled && zerin
                         .Exec(
                             "INSERT INTO yw_black_list (user_id, operate_at, operate_id) SELECT user_id, NOW(), "
                             "'admin' FROM user WHERE user_id LIKE 'b%' AND user_id >= ?",
                             std::string("b010000"))
                         .ok();
  if (!filled) {
    std::fprintf(stderr, "could not fill the tables\n");
    return 1;
  }
  manager::StandIn manager;
  if (!manager.Start("{}").ok()) return 1;

  testing_util::TempDir dir;
  auto redis = testing_util::RedisAddr();
  // Port 0 lets the system pick a free port, which is read back from the program's output below.
  std::string profile =
      "[log]\nlevel = 6\n[log.syslog]\nenable = false\n[http]\naddr = 127.0.0.1:0\n"
      "[rpc]\nmanager_url = " +
      manager.BaseUrl() + "\ntransfer_url = http://127.0.0.1:9\nnotification_url = http://127.0.0.1:9\n";
  const std::pair<const char*, testing_util::AdminDb> sections[] = {{"db_log", testing_util::AdminDb::kLog},
                                                                    {"db_zerin", testing_util::AdminDb::kZerin},
                                                                    {"db_report", testing_util::AdminDb::kReport},
                                                                    {"db_admin", testing_util::AdminDb::kAdmin}};
  for (const auto& [section, which] : sections) {
    profile += std::string("[") + section + "]\ndriver = mysql\nurl = " + dsn(**dbs, which) + "\nshow_sql = false\n";
  }
  profile += "[redis]\nurl = redis://" + redis.host + ":" + std::to_string(redis.port) +
             "/7\nmax_idles = 64\nidle_timeout = 60\n[zerin_manager]\npic_path = " + dir.path() +
             "/pic\n[static_path]\nreportpath = " + dir.path() + "/report/\n";
  dir.Write("profile.ini", profile);

  struct Program {
    const char* name;
    const char* binary;
    const char* prefix;
    const char* header;
    std::string token;
  };
  const Program programs[] = {
      {"admin", ADMIN_BIN, "/admin/api/v1", "Authorization", token("1-root", "zAdm1n")},
      {"company", COMPANY_BIN, "/zerin_admin/api/v1", "X-ZERIN-ADMIN-AUTH", token("chief", "c0mPany8")},
  };
  for (const Program& p : programs) {
    testing_util::ChildProcess child({p.binary, "--conf-dir", dir.path()}, dir.path(),
                                     dir.File(std::string(p.name) + ".out"));
    if (!child.WaitForOutput("listening on port", 30s)) {
      std::fprintf(stderr, "%s did not start\n%s\n", p.name, child.Output().c_str());
      return 1;
    }
    std::string out = child.Output();
    // atoi skips the space after the phrase and stops at the first non-digit, so "listening on
    // port 41873" yields 41873. The wait above has already seen the phrase.
    int port = std::atoi(out.c_str() + out.find("listening on port") + std::strlen("listening on port"));
    auto get = [&](const std::string& target) {
      platform::http::ClientRequest r;
      r.url = "http://127.0.0.1:" + std::to_string(port) + p.prefix + target;
      r.headers.emplace(p.header, "Bearer " + p.token);
      r.timeout = 60s;
      auto a = platform::http::Call(r);
      if (!a.ok() || a->status != 200) {
        bench_load::NoteFailure(a.ok() ? std::to_string(a->status) + " " + a->body.substr(0, 200)
                                       : a.status().ToString());
        return false;
      }
      return true;
    };
    // Page 7 exists in both lists, as even the 1,000 blacklisted users fill 20 pages of 50.
    const std::pair<const char*, std::string> cases[] = {
        {"users, page of 50", "/zerin/users?page_no=7&page_size=50"},
        {"users, unpaged", "/zerin/users"},
        {"blacklist, page of 50", "/zerin/users/blacklist?page_no=7&page_size=50"},
        {"blacklist, unpaged", "/zerin/users/blacklist"},
    };
    // One untimed request goes first, so work done only on first use stays out of the figures.
    for (const auto& [what, target] : cases) {
      (void)get(target);
      std::string line = std::string(p.name) + ": " + what;
      bench_load::Report(line.c_str(), bench_load::Load(clients, seconds, [&, t = target](int) { return get(t); }),
                         seconds);
    }
    // Ends this program before the next pass starts the other one on the same databases; the wait
    // lasts at most 20 s.
    child.Signal(SIGTERM);
    (void)child.WaitExit(20s);
  }
  return 0;
}
