// The per-user hourly pass over one hour of one million log_task_hour rows
// (10,000 users, 1,000 projects, 100 root users) on the test servers
// (ZERIN_TEST_MYSQL, ZERIN_TEST_MYSQL_USER, ZERIN_TEST_MYSQL_PASSWORD,
// ZERIN_TEST_REDIS, as scripts/servers exports them). Prints the wall time
// of the pass, from the status row's read to its "OK", and rows per second.
//   statistics_pass_bench [rows]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "mirel/utils/cache/redis.h"
#include "mirel/utils/datetime.h"
#include "mirel/utils/log.h"
#include "platform/db/db.h"
#include "platform/redis/redis.h"
#include "statistics/biz_hour/biz_hour.h"
#include "testing/env.h"
#include "testing/report_tables.h"
#include "transfer/models/schema.h"

namespace {

// Creates a database for this run, fills it with a generated hour of log rows, times one call of
// biz_hour::Start on it and drops the database. The status row and the rows must be in place, and
// a Redis database claimed and opened through mirel::cache, before the pass starts. LoopEnv hands
// the pass its database, its cache and a fixed clock, so the result does not depend on the day it
// runs.
constexpr const char* kHour = "2020-03-05 10:00:00";

platform::db::Config mysql(const std::string& database) {
  platform::db::Config cfg;
  cfg.driver = "mysql";
  cfg.host = testing_util::MysqlAddr().host;
  cfg.port = testing_util::MysqlAddr().port;
  cfg.user = testing_util::MysqlUser();
  cfg.password = testing_util::MysqlPassword();
  cfg.database = database;
  return cfg;
}

// Returns 1 so that main can report and leave in one statement.
int fail(const std::string& what, const platform::Status& s) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), s.ToString().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (!testing_util::MysqlAddr().ok() || !testing_util::RedisAddr().ok()) {
    std::fprintf(stderr, "set ZERIN_TEST_MYSQL and ZERIN_TEST_REDIS (source scripts/servers; servers_start)\n");
    return 1;
  }
  // Only errors on the console: the pass traces every statement.
  mirel::SetLogOutput([](mirel::LogLevel level, std::string_view text) {
    // A string_view need not end in NUL, so the length is passed explicitly.
    if (level >= mirel::LogLevel::kError) std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  });
  // Connects without a default database, as the benchmark's own does not exist yet; the same
  // handle drops it at the end.
  auto admin = platform::db::Db::Open(mysql(""));
  if (!admin.ok()) return fail("open", admin.status());
  // The process id keeps simultaneous runs on one server apart.
  const std::string name = "zb_stat_" + std::to_string(::getpid());
  if (auto r = (*admin)->Exec("CREATE DATABASE `" + name + "`"); !r.ok()) return fail("create", r.status());
  int rc = 0;
  {
    auto db = platform::db::Db::Open(mysql(name));
    if (!db.ok()) return fail("open", db.status());
    platform::db::Db& d = **db;
    if (auto s = transfer::models::SyncTables(d); !s.ok()) return fail("log tables", s.status());
    if (auto s = testing_util::ApplyReportTables(d); !s.ok()) return fail("report tables", s);
    if (auto r = d.Exec("UPDATE cr_report_status SET status_dt = ? WHERE status_id = '002'", kHour); !r.ok()) {
      return fail("status", r.status());
    }
    // One row per task and hour; finish times spread over the hour.
    auto t0 = std::chrono::steady_clock::now();
    // MariaDB's seq_1_to_N table makes the rows inside the server. Row 12345 gets user u2345,
    // project p345, root user r45 and operation 2, starts at 10:25:15 and finishes at 10:25:45. As
    // 1,000 divides 10,000, a user always falls in the same project, which gives 10,000
    // project-user pairs for a million rows. The cast to SIGNED is needed because seq is unsigned
    // and the subtraction goes below zero for remainders under 30.
    auto ins = d.Exec(
        "INSERT INTO log_task_hour (id, user_id, user_name, project_id, project_name, operation, max_bitrate, "
        "min_bitrate, traffic, size, root_user_id, root_user_name, start_at, finish_at, create_at) "
        "SELECT CONCAT('t', seq), CONCAT('u', seq % 10000), CONCAT('user ', seq % 10000), CONCAT('p', seq % 1000), "
        "CONCAT('project ', seq % 1000), 1 + seq % 2, 1000000 + seq % 5000, seq % 3 * 1000, 1048576, 1000000, "
        "CONCAT('r', seq % 100), CONCAT('root ', seq % 100), "
        "TIMESTAMPADD(SECOND, CAST(seq % 3600 AS SIGNED) - 30, ?), TIMESTAMPADD(SECOND, seq % 3600, ?), ? "
        "FROM seq_1_to_" +
            std::to_string(rows),
        kHour, kHour, kHour);
    if (!ins.ok()) return fail("rows", ins.status());
    auto t1 = std::chrono::steady_clock::now();

    // The pass's Redis pool on a database claimed the way the tests claim theirs.
    platform::redis::Options o;
    o.host = testing_util::RedisAddr().host;
    o.port = testing_util::RedisAddr().port;
    auto claims = platform::redis::Pool::Create(o);
    if (!claims.ok()) return fail("redis", claims.status());
    // Marks the claim as this run's: DelIfEqual at the end removes the key only if it still holds
    // this token, not a claim made by another process after expiry.
    const std::string token = "bench:" + std::to_string(::getpid());
    // Set succeeds only if the key is absent, and the key expires after 900 seconds, so a killed
    // run does not hold its database for good.
    platform::redis::SetOptions nx;
    nx.nx = true;
    nx.ex = std::chrono::seconds(900);
    int index = -1;
    // Tries 63 down to 1 and stops at the first claim; database 0 is never taken.
    for (int i = 63; i >= 1 && index < 0; --i) {
      auto got = claims->Set("zerin:test:db:" + std::to_string(i), token, nx);
      if (got.ok() && *got) index = i;
    }
    if (index < 0) return fail("redis", platform::Status(platform::Code::kBusy, "no free database"));
    const std::string url = "redis://" + o.host + ":" + std::to_string(o.port);
    if (auto s = mirel::cache::Init(url, 8, 240, index, ""); !s.ok()) return fail("redis", s);

    statistics::LoopEnv env;
    env.report = &d;
    // FLUSHDB empties the selected database only, which is why one is claimed first.
    env.flush_redis = [] {
      auto c = mirel::cache::Get();
      return c.ok() ? c->FlushDB() : c.status();
    };
    env.redis = [] { return mirel::cache::Get(); };
    // 11:00:00, the end of the generated hour; the pass sees this as the current time on each
    // call.
    const int64_t end = *mirel::ParseDateTime(kHour) + 3600;
    env.now = [end] { return end; };
    env.pause = std::chrono::milliseconds(0);
    auto t2 = std::chrono::steady_clock::now();
    bool stopped = statistics::biz_hour::Start(d, env);
    auto t3 = std::chrono::steady_clock::now();
    auto saved = d.Query("SELECT COUNT(*) FROM cr_data_by_project_user_hour");
    const double pass = std::chrono::duration<double>(t3 - t2).count();
    // A saved count of -1 means that the count query itself failed.
    std::printf("rows %ld (inserted in %.1f s), pass %s in %.2f s: %.0f rows/s, %lld project-user rows saved\n", rows,
                std::chrono::duration<double>(t1 - t0).count(), stopped ? "ok" : "FAILED", pass, rows / pass,
                saved.ok() ? static_cast<long long>((*saved)[0].Int64(0).value_or(0)) : -1LL);
    // Kept in rc instead of returned, so that the cleanup below also runs after a failed pass.
    rc = stopped ? 0 : 1;
    // Closed before the claim is given up, so the cache is done with the database when another
    // process can take it.
    mirel::cache::Close();
    (void)claims->DelIfEqual("zerin:test:db:" + std::to_string(index), token);
  }
  (void)(*admin)->Exec("DROP DATABASE IF EXISTS `" + name + "`");
  return rc;
}
