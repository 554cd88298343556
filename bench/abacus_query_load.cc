// Requests per second of the data query service's root daily route, with
// n clients in a loop: answers from the cache (one range for all), misses
// (a range and time zone of their own for every request, over 30 days of
// hourly rows), and cache hits with caller authentication on against a
// stand-in of the URL in this process. The service runs as a process on
// the servers of scripts/servers (ZERIN_TEST_MYSQL*, ZERIN_TEST_REDIS),
// on Redis database 4, which this program claims.
// The misses' line says how many answers held report rows and how many
// values the service stored meanwhile (SETEX calls on the Redis server).
//   abacus_query_load [--clients N] [--seconds S] [--abacus PROGRAM]
// (default 64, 5 and the abacus program of this build; another build's
// program gives the figures before a change in the same run).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/load_figures.h"
#include "mirel/utils/datetime.h"
#include "platform/http/client.h"
#include "platform/redis/redis.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/env.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::string dsn(const testing_util::AdminDatabases& dbs, testing_util::AdminDb which) {
  auto a = testing_util::MysqlAddr();
  return testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + a.host + ":" +
         std::to_string(a.port) + ")/" + dbs.name(which) + "?charset=utf8mb4";
}

int portAfter(const std::string& log, const std::string& what) {
  size_t at = log.find(what);
  if (at == std::string::npos) return 0;
  return std::atoi(log.c_str() + log.find(':', at + what.size()) + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 64, seconds = 5;
  bench_load::ReadLoadArgs(argc, argv, &clients, &seconds);
  std::string program = ABACUS_BIN;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--abacus") program = argv[++i];
  }
  auto dbs = testing_util::AdminDatabases::Create();
  if (!dbs.ok()) {
    std::fprintf(stderr, "databases: %s\n", dbs.status().ToString().c_str());
    return 1;
  }
  auto claim = testing_util::RedisDbClaim::AcquireIndex(4);
  if (!claim.ok()) {
    std::fprintf(stderr, "redis: %s\n", claim.status().ToString().c_str());
    return 1;
  }
  auto& report = (*dbs)->db(testing_util::AdminDb::kReport);
  // 30 days of hours of root user u1.
  const int64_t base = *mirel::ParseDate("2019-06-01");
  for (int h = 0; h < 30 * 24; ++h) {
    auto r = report.Exec(
        "INSERT INTO cr_data_by_root_user_hour (user_id, dt, traffic_up, min_bitrate_up) VALUES "
        "('u1', ?, ?, ?)",
        mirel::FormatDateTime(base + h * 3600), h, 100 + h % 7);
    if (!r.ok()) return 1;
  }
  testing_util::FakeHttpServer auth;
  if (!auth.Start().ok()) return 1;
  auth.Answer("GET", "/auth", {200, {}, R"({"error":0,"ret":1})"});

  testing_util::TempDir dir;
  dir.Write("log.xml", "<logger level=\"info\"><file path=\"" + dir.File("abacus.log") + "\"/></logger>");
  auto redis = testing_util::RedisAddr();
  auto start = [&](bool auth_mode) {
    std::remove(dir.File("abacus.log").c_str());
    dir.Write("config/profile.ini",
              std::string("[abacus]\nauth_mode = ") + (auth_mode ? "true" : "false") + "\nlog_file = " +
                  dir.File("log.xml") + "\n[db_log]\nurl = " + dsn(**dbs, testing_util::AdminDb::kLog) +
                  "\n[db_report]\nurl = " + dsn(**dbs, testing_util::AdminDb::kReport) +
                  "\nmax_open_conns = 64\nmax_idle_conns = 64\n[db_user]\nurl = " +
                  dsn(**dbs, testing_util::AdminDb::kZerin) + "\n[redis]\nurl = redis://" + redis.host + ":" +
                  std::to_string(redis.port) +
                  "\nmax_idles = 64\n[http]\naddr = 127.0.0.1:0\ninternal_addr = "
                  "127.0.0.1:0\n[url]\nurl_get_project_list = x\nurl_get_unfinished_task_traffic = x\n"
                  "url_auth_zerin = " +
                  auth.BaseUrl() + "/auth\n");
    auto p = std::make_unique<testing_util::ChildProcess>(std::vector<std::string>{program, "--conf-dir", dir.path()},
                                                          dir.path(), dir.File("out.txt"));
    int port = 0;
    for (int i = 0; i < 1500 && port == 0; ++i) {
      std::string log = testing_util::TempDir::Read(dir.File("abacus.log"));
      if (log.find("Run...") != std::string::npos) port = portAfter(log, "] http listening on ");
      std::this_thread::sleep_for(20ms);
    }
    return std::make_pair(std::move(p), port);
  };
  std::atomic<int64_t> with_rows{0};
  auto get = [&with_rows](int port, const std::string& target) {
    platform::http::ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + target;
    r.headers.emplace("x-us-authtype", "1");
    r.headers.emplace("x-us-token", "u1_bench");
    auto a = platform::http::Call(r);
    if (!a.ok() || a->status != 200) {
      bench_load::NoteFailure(a.ok() ? std::to_string(a->status) + " " + a->body : a.status().ToString());
      return false;
    }
    // Every stored hour has a minimum bit rate of 100 to 106.
    if (a->body.find("\"min_bitrate_up\":1") != std::string::npos) ++with_rows;
    return true;
  };
  // SETEX calls the Redis server has served so far.
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(4));
  if (!pool.ok()) return 1;
  auto stores = [&]() -> int64_t {
    auto info = pool->Command({"INFO", "commandstats"});
    if (!info.ok() || !info->is_string()) return -1;
    const std::string& t = info->str();
    size_t at = t.find("cmdstat_setex:calls=");
    return at == std::string::npos ? 0 : std::atoll(t.c_str() + at + std::strlen("cmdstat_setex:calls="));
  };
  const std::string hit = "/zerin/api/v1/stat/root/daily?dt_start=2019-06-01&dt_end=2019-06-30&time_zone=-8";

  auto [off, port] = start(false);
  if (port == 0) {
    std::fprintf(stderr, "abacus did not start\n%s\n", off->Output().c_str());
    return 1;
  }
  (void)get(port, hit);
  bench_load::Report("cache hits", bench_load::Load(clients, seconds, [&](int) { return get(port, hit); }), seconds);
  std::atomic<int64_t> seq{0};
  auto miss = [&](int) {
    int64_t i = seq++;
    std::string from = mirel::AddDays("2019-06-01", static_cast<long>(i % 300));
    std::string to = mirel::AddDays(from, static_cast<long>(1 + (i / 300) % 30));
    int tz = static_cast<int>((i / 9000) % 25) - 12;
    return get(port,
               "/zerin/api/v1/stat/root/daily?dt_start=" + from + "&dt_end=" + to + "&time_zone=" + std::to_string(tz));
  };
  with_rows = 0;
  const int64_t stores_before = stores();
  bench_load::Report("cache misses", bench_load::Load(clients, seconds, miss), seconds);
  std::printf(
      "(%lld distinct ranges asked; %lld combinations before one repeats; %lld answers held report "
      "rows; %lld values stored)\n",
      static_cast<long long>(seq.load()), 300LL * 30 * 25, static_cast<long long>(with_rows.load()),
      static_cast<long long>(stores() - stores_before));
  off->Signal(SIGTERM);
  (void)off->WaitExit(20s);

  auto [on, port2] = start(true);
  if (port2 == 0) return 1;
  bench_load::Report("hits, auth on", bench_load::Load(clients, seconds, [&, p = port2](int) { return get(p, hit); }),
                     seconds);
  on->Signal(SIGTERM);
  (void)on->WaitExit(20s);
  return 0;
}
