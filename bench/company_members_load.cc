// Latency of the company member list (GET "/zerin/company/members") for a
// company of 10,000 users (1,000 of them blacklisted), one page of 50 and
// the whole list, and of the own-company read (GET "/zerin/company"),
// through the company program as a process on the servers of
// scripts/servers (ZERIN_TEST_MYSQL*, ZERIN_TEST_REDIS), on Redis database
// 7, which this program claims. Each case also prints the statements and
// rows the database ran per request.
//   company_members_load [--clients N] [--seconds S] [--company PROGRAM]
//                        [--no-blacklist-index]
//                        [--management-indexes] [--no-package-index]
// (default 8, 5 and the company program of this build; another build's
// program gives the figures before a change in the same run, and
// --no-blacklist-index its schema, which lacked the blacklist's index;
// --management-indexes adds the indexes the management service's tables
// need for these pages, --no-package-index drops the package table's
// index of the company counts).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "bench/backend_stage.h"
#include "bench/load_figures.h"
#include "infras/repos/tests/rows.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSystemId[] = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60";
constexpr char kSuffix[] = "c0mPany8";
constexpr int kUsers = 10000;

bool exec(platform::db::Db& db, const std::string& sql) {
  auto r = db.Exec(sql);
  if (!r.ok()) std::fprintf(stderr, "%s: %s\n", sql.substr(0, 200).c_str(), r.status().ToString().c_str());
  return r.ok();
}

// The company's users in batches of 500 rows per statement.
bool addUsers(platform::db::Db& db) {
  for (int first = 0; first < kUsers; first += 500) {
    std::string sql =
        "INSERT INTO `user` (`user_id`, `user_name`, `email`, `account`, `company_id`, `company`, `company_role`, "
        "`role`, `password`, `create_at`, `update_at`) VALUES ";
    for (int i = first; i < first + 500; ++i) {
      char id[25];
      std::snprintf(id, sizeof id, "f%023d", i);
      sql += std::string(i == first ? "" : ",") + "('" + id + "', 'member " + std::to_string(i) + "', '" + id +
             "@example.com', '" + id + "', 'c1', 'Bench Co', " + (i == 0 ? "3" : "0") + ", " + (i == 0 ? "0" : "1") +
             ", 'bench-password', FROM_UNIXTIME(" + std::to_string(1700000000 + i) + "), NOW())";
    }
    if (!exec(db, sql)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 8, seconds = 5;
  bench_load::ReadLoadArgs(argc, argv, &clients, &seconds);
  bench_backend::Stage stage;
  if (!bench_backend::Open(&stage)) return 1;
  auto& zerin = stage.db(testing_util::AdminDb::kZerin);
  if (!exec(zerin, std::string("INSERT INTO server_config (id, system_id, server_name) VALUES (1, '") + kSystemId +
                       "', 'zerin')")) {
    return 1;
  }
  infras::repos::rows::Company(zerin, "c1", "Bench Co");
  infras::repos::rows::Sql(zerin, "UPDATE company SET expired_at = '2099-01-01 00:00:00', account_quota = 20000");
  if (!addUsers(zerin)) return 1;
  // The last 1,000 users are blacklisted (the list shows them all the same).
  if (!exec(zerin,
            "INSERT INTO `yw_black_list` (`user_id`, `operate_at`, `operate_id`) SELECT CONCAT('f', "
            "LPAD(seq, 23, '0')), NOW(), 'admin' FROM seq_9000_to_9999")) {
    return 1;
  }
  if (bench_backend::WithoutBlacklistIndex(argc, argv, zerin) != 0) return 1;
  if (bench_backend::WithIndexArgs(argc, argv, zerin) != 0) return 1;
  std::string program = COMPANY_BIN;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--company") program = argv[++i];
  }

  testing_util::TempDir dir;
  std::unique_ptr<testing_util::ChildProcess> company;
  const int port = bench_backend::Start(stage, dir, program, &company);
  if (port == 0) return 1;

  platform::jwt::Claims c;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", "f00000000000000000000000").Set("iat", now).Set("exp", now + 3600);
  const std::string token = platform::jwt::SignHs256(c, std::string(kSystemId) + kSuffix).value_or("");
  auto caller = [&](const std::string& path, const std::string& query, size_t min_bytes) {
    return [&, path, query, min_bytes](int i) {
      platform::http::ClientRequest r;
      r.url = "http://127.0.0.1:" + std::to_string(port) + "/zerin_admin/api/v1" + path +
              (query == "paged" ? "?page_size=50&page_no=" + std::to_string(1 + i % 200) : "");
      r.headers.emplace("X-ZERIN-ADMIN-AUTH", "Bearer " + token);
      auto a = platform::http::Call(r);
      if (!a.ok() || a->status != 200 || a->body.size() < min_bytes) {
        bench_load::NoteFailure(a.ok() ? std::to_string(a->status) + " " + a->body.substr(0, 200)
                                       : a.status().ToString());
        return false;
      }
      return true;
    };
  };
  const struct {
    const char* what;
    std::function<bool(int)> call;
  } cases[] = {
      {"members, page of 50", caller("/zerin/company/members", "paged", 50 * 100)},
      {"members, all 10,000", caller("/zerin/company/members", "all", kUsers * 100)},
      {"own company", caller("/zerin/company", "", 50)},
  };
  for (const auto& k : cases) {
    (void)k.call(0);
    const auto before = bench_backend::ReadServerCounts(zerin);
    auto figures = bench_load::Load(clients, seconds, k.call);
    const auto after = bench_backend::ReadServerCounts(zerin);
    bench_load::Report(k.what, figures, seconds);
    bench_backend::ReportServerCounts(before, after, figures.ok + figures.failed);
  }
  company->Signal(SIGTERM);
  (void)company->WaitExit(20s);
  return 0;
}
