// Requests per second of an authorised GET through the company program's
// request chain and token check (trailing slash, access log, cross-origin
// headers, token validation, the caller's row, the company's term and
// blacklist state), with n clients in a loop. The path has no route, so
// the answer is the 404 after the check: the figure is the chain's own
// cost. The program runs as a process on the servers of scripts/servers
// (ZERIN_TEST_MYSQL*, ZERIN_TEST_REDIS), on Redis database 7, which this
// program claims.
//   backend_chain_load [--clients N] [--seconds S]   (default 64, 5)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "admin/tests/admin_harness.h"
#include "bench/load_figures.h"
#include "infras/repos/tests/rows.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSystemId[] = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60";
constexpr char kSuffix[] = "c0mPany8";

bool exec(platform::db::Db& db, const std::string& sql) {
  auto r = db.Exec(sql);
  if (!r.ok()) std::fprintf(stderr, "%s: %s\n", sql.c_str(), r.status().ToString().c_str());
  return r.ok();
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 64, seconds = 5;
  bench_load::ReadLoadArgs(argc, argv, &clients, &seconds);
  auto dbs = testing_util::AdminDatabases::Create();
  if (!dbs.ok()) {
    std::fprintf(stderr, "databases: %s\n", dbs.status().ToString().c_str());
    return 1;
  }
  auto claim = testing_util::RedisDbClaim::AcquireIndex(7);
  if (!claim.ok()) {
    std::fprintf(stderr, "redis: %s\n", claim.status().ToString().c_str());
    return 1;
  }
  auto& zerin = (*dbs)->db(testing_util::AdminDb::kZerin);
  if (!exec(zerin, std::string("INSERT INTO server_config (id, system_id, server_name) VALUES (1, '") + kSystemId +
                       "', 'zerin')")) {
    return 1;
  }
  infras::repos::rows::Company(zerin, "c1", "Bench Co");
  infras::repos::rows::Sql(zerin, "UPDATE company SET expired_at = '2099-01-01 00:00:00' WHERE id = 'c1'");
  infras::repos::rows::User(zerin, "u1", "bench", "c1", "", 2);

  testing_util::TempDir dir;
  // The access log goes to the process log at level 6; level 6 keeps it,
  // as an operator's profile would.
  std::string profile = admin::testing::BackendProfileText(
      [&](testing_util::AdminDb which) { return (*dbs)->config(which); }, 0, dir.path());
  const std::string level = "level = 7";
  profile.replace(profile.find(level), level.size(), "level = 6");
  const std::string redis_idles = "max_idles = 4";
  profile.replace(profile.find(redis_idles), redis_idles.size(), "max_idles = 64");
  dir.Write("profile.ini", profile);
  testing_util::ChildProcess company({COMPANY_BIN, "--conf-dir", dir.path()}, dir.path(), dir.File("out.txt"));
  if (!company.WaitForOutput("listening on port", 30s)) {
    std::fprintf(stderr, "company did not start\n%s\n", company.Output().c_str());
    return 1;
  }
  const std::string out = company.Output();
  const int port = std::atoi(out.c_str() + out.find("listening on port") + std::strlen("listening on port"));

  platform::jwt::Claims c;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", "u1").Set("iat", now).Set("exp", now + 3600);
  const std::string token = platform::jwt::SignHs256(c, std::string(kSystemId) + kSuffix).value_or("");
  auto get = [&](int) {
    platform::http::ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/zerin_admin/api/v1/zerin/bench/";
    r.headers.emplace("X-ZERIN-ADMIN-AUTH", "Bearer " + token);
    auto a = platform::http::Call(r);
    if (!a.ok() || a->status != 404) {
      bench_load::NoteFailure(a.ok() ? std::to_string(a->status) + " " + a->body : a.status().ToString());
      return false;
    }
    return true;
  };
  (void)get(0);
  bench_load::Report("company chain", bench_load::Load(clients, seconds, get), seconds);
  company.Signal(SIGTERM);
  (void)company.WaitExit(20s);
  return 0;
}
