// Latency of the platform back end's company list with its counts over
// 1,000 companies (5,000 users, 1,000 of them blacklisted, 3,000
// workspaces, 6,000 packages, 2,000 of them deleted), paged and whole,
// with n clients in a loop. The admin program runs as a process on the
// servers of scripts/servers (ZERIN_TEST_MYSQL*, ZERIN_TEST_REDIS), on
// Redis database 7, which this program claims.
//   admin_companies_load [--clients N] [--seconds S] [--admin PROGRAM]
//                        [--no-blacklist-index]
//                        [--management-indexes] [--no-package-index]
// (default 4, 5 and the admin program of this build; another build's
// program gives the figures before a change in the same run, and
// --no-blacklist-index its schema, which lacked the blacklist's index;
// --management-indexes adds the indexes the management service's tables
// need for these pages, --no-package-index drops the package table's
// index of the company counts).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
constexpr int kCompanies = 1000;
// Per company: users (the first its administrator, the last blacklisted),
// workspaces, and packages per workspace (the second of each deleted).
constexpr int kUsers = 5, kWorkspaces = 3, kPackages = 2;

// The rows, written by the database itself from its sequence tables. Row
// k of a child table belongs to company 1 + (k - 1) div (its count per
// company), so every company holds the same content.
bool seed(platform::db::Db& zerin, platform::db::Db& admin) {
  const std::string n = std::to_string(kCompanies);
  const std::string users = std::to_string(kUsers), workspaces = std::to_string(kWorkspaces);
  auto owner = [](const std::string& per) { return "CONCAT('c', 1 + (seq - 1) DIV " + per + ")"; };
  auto seqTo = [&](int per) { return " FROM seq_1_to_" + std::to_string(kCompanies * per); };
  return Exec(zerin, std::string("INSERT INTO server_config (id, system_id, server_name) VALUES (1, '") + kSystemId +
                         "', 'zerin')") &&
         Exec(zerin,
              "INSERT INTO company (id, name, short_name, account_quota, storage_quota, expired_at, create_at, "
              "update_at) SELECT CONCAT('c', seq), CONCAT('company ', seq), CONCAT('co', seq), 100, 0, "
              "'2099-01-01 00:00:00', NOW() - INTERVAL seq SECOND, NOW() FROM seq_1_to_" +
                  n) &&
         Exec(zerin,
              "INSERT INTO `user` (user_id, user_name, email, account, password, role, company_role, "
              "company_id, company, create_at, update_at) SELECT CONCAT('u', seq), CONCAT('user ', seq), "
              "CONCAT('u', seq, '@example.com'), CONCAT('u', seq), 'x', 0, IF((seq - 1) MOD " +
                  users + " = 0, 3, 0), " + owner(users) + ", CONCAT('company ', 1 + (seq - 1) DIV " + users +
                  "), NOW(), NOW()" + seqTo(kUsers)) &&
         Exec(zerin, "INSERT INTO yw_black_list (user_id, operate_at, operate_id) SELECT CONCAT('u', seq * " + users +
                         "), NOW(), 'admin' FROM seq_1_to_" + n) &&
         Exec(zerin,
              "INSERT INTO project (id, name, creater, zone_id, company_id, create_at, update_at) "
              "SELECT CONCAT('w', seq), CONCAT('workspace ', seq), CONCAT('u', 1 + (seq - 1) DIV " +
                  workspaces + " * " + users + "), 'z1', " + owner(workspaces) + ", NOW(), NOW()" +
                  seqTo(kWorkspaces)) &&
         Exec(zerin,
              "INSERT INTO package (id, project_id, title, is_deleted, create_at, update_at) "
              "SELECT CONCAT('p', seq), CONCAT('w', 1 + (seq - 1) DIV " +
                  std::to_string(kPackages) + "), CONCAT('package ', seq), seq MOD 2 = 0, NOW(), NOW()" +
                  seqTo(kWorkspaces * kPackages)) &&
         Exec(admin, "INSERT INTO auth_user (id, username, is_superuser, is_active) VALUES (1, 'root', 1, 1)");
}

// Every company holds the same content: its counts, and its first user
// as its administrator.
bool countsRight(const nlohmann::json& companies) {
  for (const auto& c : companies) {
    const std::string id = c.value("id", "");
    const auto& s = c["stat"];
    const std::string admin = "u" + std::to_string(1 + (std::atoi(id.c_str() + 1) - 1) * kUsers);
    if (!s.is_object() || s.value("members_cnt", -1) != kUsers - 1 || s.value("workspaces_cnt", -1) != kWorkspaces ||
        s.value("packages_cnt", -1) != kWorkspaces * kPackages / 2 || !c["admin"].is_object() ||
        c["admin"].value("id", "") != admin) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 4, seconds = 5;
  bench_load::ReadLoadArgs(argc, argv, &clients, &seconds);
  std::string program = ADMIN_BIN;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--admin") program = argv[++i];
  }
  bench_backend::Stage stage;
  if (!bench_backend::Open(&stage)) return 1;
  if (!seed(stage.db(testing_util::AdminDb::kZerin), stage.db(testing_util::AdminDb::kAdmin))) return 1;
  if (bench_backend::WithoutBlacklistIndex(argc, argv, stage.db(testing_util::AdminDb::kZerin)) != 0) return 1;
  if (bench_backend::WithIndexArgs(argc, argv, stage.db(testing_util::AdminDb::kZerin)) != 0) return 1;

  testing_util::TempDir dir;
  std::unique_ptr<testing_util::ChildProcess> admin;
  const int port = bench_backend::Start(stage, dir, program, &admin);
  if (port == 0) return 1;

  const std::string token = bench_backend::Token("1-root", bench_backend::kAdminSuffix);
  // One list request; `query` after "with_stat=1", `rows` the page's length.
  auto lister = [&](const std::string& query, size_t rows) {
    return [&, query, rows](int) {
      platform::http::ClientRequest r;
      r.url = "http://127.0.0.1:" + std::to_string(port) + "/admin/api/v1/zerin/companies?with_stat=1" + query;
      r.headers.emplace("Authorization", "Bearer " + token);
      auto a = platform::http::Call(r);
      bool good = a.ok() && a->status == 200;
      if (good) {
        auto body = nlohmann::json::parse(a->body, nullptr, false);
        good = body.is_object() && body.value("total", 0) == kCompanies && body["companies"].size() == rows &&
               countsRight(body["companies"]);
      }
      if (!good) {
        bench_load::NoteFailure(a.ok() ? std::to_string(a->status) + " " + a->body.substr(0, 300)
                                       : a.status().ToString());
      }
      return good;
    };
  };
  const struct {
    const char* what;
    std::string query;
    size_t rows;
  } cases[] = {
      {"page of 50", "&page_no=3&page_size=50", 50},
      {"page of 500", "&page_no=1&page_size=500", 500},
      {"all 1,000 (no paging)", "", kCompanies},
  };
  auto& zerin = stage.db(testing_util::AdminDb::kZerin);
  for (const auto& k : cases) {
    auto call = lister(k.query, k.rows);
    (void)call(0);
    const auto before = bench_backend::ReadServerCounts(zerin);
    auto figures = bench_load::Load(clients, seconds, call);
    const auto after = bench_backend::ReadServerCounts(zerin);
    bench_load::Report(k.what, figures, seconds);
    bench_backend::ReportServerCounts(before, after, figures.ok + figures.failed);
  }
  admin->Signal(SIGTERM);
  (void)admin->WaitExit(20s);
  return 0;
}
