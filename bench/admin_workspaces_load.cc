// Latency of the platform back end's workspace list over 10,000
// workspaces (30,000 memberships), sorted by member count, one page of 50,
// with n clients in a loop. The admin program runs as a process on the
// servers of scripts/servers (ZERIN_TEST_MYSQL*, ZERIN_TEST_REDIS), on
// Redis database 7, which this program claims.
//   admin_workspaces_load [--clients N] [--seconds S]   (default 16, 5)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "admin/tests/admin_harness.h"
#include "bench/backend_stage.h"
#include "bench/load_figures.h"
#include "platform/http/client.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

using bench_backend::Exec;
using bench_backend::kSystemId;
// Times one page of a sorted list, fetched from a server process whose tables are filled by INSERT
// ... SELECT statements. main opens the stage, seeds it, starts the process and signs a token, in
// that order, since the process works on the stage's databases and the token key is built from the
// seeded system id. The request lambda makes one unmeasured call first and is then handed to the
// loader. It accepts an answer only if its total and page length fit the seed, so this constant
// ties the rows to the check.
constexpr int kWorkspaces = 10000;

// The rows, written by the database itself from its sequence tables.
bool seed(platform::db::Db& zerin, platform::db::Db& admin) {
  // Used both in a table name, seq_1_to_10000, and as the modulus that picks a membership's
  // workspace.
  const std::string n = std::to_string(kWorkspaces);
  // The && chain stops at the first failed statement. 7919 shares no factor with 10000, so the
  // 30,000 memberships spread evenly, three rows to each workspace: seq 1 goes to w7920, seq 2 to
  // w5839. Workspaces fall to companies c1 to c20 the same way, w19 to c20 and w20 to c1.
  return Exec(zerin, std::string("INSERT INTO server_config (id, system_id, server_name) VALUES (1, '") + kSystemId +
                         "', 'zerin')") &&
         Exec(zerin,
              "INSERT INTO company (id, name, short_name, account_quota, expired_at, create_at) "
              "SELECT CONCAT('c', seq), CONCAT('company ', seq), CONCAT('co', seq), 100, "
              "'2099-01-01 00:00:00', NOW() FROM seq_1_to_20") &&
         Exec(zerin,
              "INSERT INTO project (id, name, creater, zone_id, company_id, create_at, update_at) "
              "SELECT CONCAT('w', seq), CONCAT('workspace ', seq), CONCAT('u', seq % 100), 'z1', "
              "CONCAT('c', 1 + seq % 20), NOW(), NOW() FROM seq_1_to_" +
                  n) &&
         Exec(zerin,
              "INSERT INTO project_user (id, user_id, project_id, role_id, create_at) "
              "SELECT CONCAT('m', seq), CONCAT('u', seq % 100), CONCAT('w', 1 + (seq * 7919) % " +
                  n + "), seq % 3, NOW() FROM seq_1_to_" + std::to_string(3 * kWorkspaces)) &&
         Exec(admin, "INSERT INTO auth_user (id, username, is_superuser, is_active) VALUES (1, 'root', 1, 1)");
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 16, seconds = 5;
  bench_load::ReadLoadArgs(argc, argv, &clients, &seconds);
  bench_backend::Stage stage;
  // Open, the seed and Start print their own reasons, so main only has to return 1.
  if (!bench_backend::Open(&stage)) return 1;
  if (!seed(stage.db(testing_util::AdminDb::kZerin), stage.db(testing_util::AdminDb::kAdmin))) return 1;

  testing_util::TempDir dir;
  std::unique_ptr<testing_util::ChildProcess> admin;
  const int port = bench_backend::Start(stage, dir, ADMIN_BIN, &admin);
  if (port == 0) return 1;

  // The issuer names the auth_user row that seed() wrote, id 1 and name root.
  const std::string token = bench_backend::Token("1-root", bench_backend::kAdminSuffix);
  auto get = [&](int) {
    platform::http::ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) +
            "/admin/api/v1/zerin/workspaces?order_by=-members_num&page_no=1&page_size=50";
    r.headers.emplace("Authorization", "Bearer " + token);
    auto a = platform::http::Call(r);
    bool good = a.ok() && a->status == 200;
    if (good) {
      // With exceptions off, a body that is not JSON parses to a discarded value; is_object() is
      // then false and the && keeps the lookups from running on it.
      auto body = nlohmann::json::parse(a->body, nullptr, false);
      // A missing "workspaces" reads as null with size 0, so it fails the comparison with 50.
      good = body.is_object() && body.value("total", 0) == kWorkspaces && body["workspaces"].size() == 50;
    }
    if (!good) {
      bench_load::NoteFailure(a.ok() ? std::to_string(a->status) + " " + a->body.substr(0, 300)
                                     : a.status().ToString());
    }
    return good;
  };
  (void)get(0);
  // The load runs while the arguments are evaluated, so Report prints only after the last request.
  bench_load::Report("workspaces by member count, page of 50", bench_load::Load(clients, seconds, get), seconds);
  // Asks the process to end by itself and waits up to 20 seconds, before the directory and the
  // stage are destroyed.
  admin->Signal(SIGTERM);
  (void)admin->WaitExit(20s);
  return 0;
}
