// Node choice of the zone, in-process, on real MariaDB and Redis: N online
// nodes with 4 storages each (fs "disk1" and "disk2" of their own, nas
// "share" and s3 "bucket" mounted by all), then each chooser is called
// from T threads for a fixed time; reports choices per second and
// latencies. The nodes stay online because the services' clock stands
// still.
//
//   zone_choice_load [--nodes 100] [--threads 8] [--seconds 5]
//
// Servers come from ZERIN_TEST_MYSQL (host:port), ZERIN_TEST_MYSQL_USER,
// ZERIN_TEST_MYSQL_PASSWORD and ZERIN_TEST_REDIS (host:port), as
// scripts/servers exports them (source /tmp/zerin-dev-env). The program
// makes a database of its own and claims a free Redis database the way the
// tests do, and removes both at the end.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "osvik/utils/log/log.h"
#include "zone/models/tables.h"
#include "zone/service/services.h"

namespace {

using Clock = std::chrono::steady_clock;
using zone::service::NodeRecord;

// Times five kinds of node choice made by the zone's scheduler inside this process. main creates a
// database, claims a Redis database and builds the zone services on both, then registers and logs
// in the nodes that the scheduler is to choose from. run calls one chooser from several threads
// for a fixed time and returns a Result, and the five are printed as a table. The services live in
// an inner block, so they are gone before the database is dropped and the claim given back.
struct Args {
  int nodes = 100;
  int threads = 8;
  int seconds = 5;
};

// Takes options in pairs and refuses values that are not above zero, words included, since atoi
// turns them into 0. The final test catches an option without a value: --nodes 50 --threads makes
// argc 4, which is even.
bool parseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (v <= 0) return false;
    if (k == "--nodes") {
      a->nodes = v;
    } else if (k == "--threads") {
      a->threads = v;
    } else if (k == "--seconds") {
      a->seconds = v;
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

// Splits at the last colon, so db:3306 gives db and 3306. When the port is not above zero the
// result is false, but both outputs have been written by then.
bool hostPort(const char* env, std::string* host, int* port) {
  const char* v = std::getenv(env);
  if (v == nullptr) return false;
  std::string s = v;
  size_t colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  *host = s.substr(0, colon);
  *port = std::atoi(s.c_str() + colon + 1);
  return *port > 0;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A free Redis database, claimed as the test fixtures claim theirs.
int claimRedisDb(platform::redis::Pool& db0, const std::string& token) {
  // nx lets only one claimant create the key, and the expiry frees the database if a run ends
  // without deleting it. The claim is not renewed, so set-up and the five runs have to end within
  // 900 s; by default the runs take 25 s.
  platform::redis::SetOptions opt;
  opt.nx = true;
  opt.ex = std::chrono::seconds(900);
  // A key already taken and a failed call both lead on to the next lower number, and database 0 is
  // never handed out.
  for (int i = 63; i >= 1; --i) {
    auto r = db0.Set("zerin:test:db:" + std::to_string(i), token, opt);
    if (r.ok() && *r) return i;
  }
  return -1;
}

struct Result {
  std::string name;
  double per_second;
  double p50_us, p99_us;
  long failures;
};

Result run(const std::string& name, const Args& args, const std::function<bool()>& choose) {
  std::atomic<bool> stop{false};
  std::atomic<long> failures{0};
  // Sized before the threads start and not resized afterwards, so each thread can append to its
  // own vector without a lock.
  std::vector<std::vector<double>> lat(args.threads);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < args.threads; ++t) {
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        const auto a = Clock::now();
        if (!choose()) failures.fetch_add(1);
        lat[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(args.seconds));
  stop = true;
  for (auto& th : threads) th.join();
  // Measured after the joins, because calls in progress when stop is set still finish and count
  // towards the rate.
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Takes the sample at index p * (n - 1), rounded down: with 1,000 samples p99 is 0.99 * 999 =
  // 989.01, so index 989 of the sorted list. No samples give 0.
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };
  return Result{name, all.size() / secs, pct(0.5), pct(0.99), failures.load()};
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: zone_choice_load [--nodes N] [--threads T] [--seconds S]\n");
    return 2;
  }
  platform::db::Config mysql;
  mysql.driver = "mysql";
  platform::redis::Options redis;
  if (!hostPort("ZERIN_TEST_MYSQL", &mysql.host, &mysql.port) ||
      !hostPort("ZERIN_TEST_REDIS", &redis.host, &redis.port)) {
    std::fprintf(stderr, "set ZERIN_TEST_MYSQL and ZERIN_TEST_REDIS (source /tmp/zerin-dev-env)\n");
    return 2;
  }
  mysql.user = env("ZERIN_TEST_MYSQL_USER");
  mysql.password = env("ZERIN_TEST_MYSQL_PASSWORD");
  osvik::log::Std().SetLevel(osvik::log::kError);  // the choosers log every offline node and record read

  const std::string database = "zbench_choice_" + std::to_string(::getpid());
  auto admin = platform::db::Db::Open(mysql);
  if (!admin.ok() || !(*admin)->Exec("CREATE DATABASE `" + database + "`").ok()) {
    std::fprintf(stderr, "cannot create database %s\n", database.c_str());
    return 1;
  }
  auto db0 = platform::redis::Pool::Create(redis);
  if (!db0.ok()) {
    std::fprintf(stderr, "redis: %s\n", db0.status().ToString().c_str());
    return 1;
  }
  // The process id makes the token this run's own. DelIfEqual at the end removes the claim only
  // while it holds this token, so one that expired and was taken by another program stays.
  const std::string token = "zone_choice_load-" + std::to_string(::getpid());
  redis.db = claimRedisDb(*db0, token);
  if (redis.db < 0) {
    std::fprintf(stderr, "no free Redis database\n");
    return 1;
  }
  int status = 0;
  // Used before the services are built, so that leftover keys cannot affect the choices, and again
  // after the runs.
  auto flush = [](osvik::cache::RedisPool& p) {
    if (auto pool = p.Pool(); pool.ok()) (void)pool->FlushDB();
  };
  {
    mysql.database = database;
    auto zone_db = platform::db::Db::Open(mysql);
    auto redis_pool = osvik::cache::RedisPool::FromOptions(redis);
    if (!zone_db.ok() || !zone::models::SyncTables(**zone_db).ok()) {
      std::fprintf(stderr, "zone tables could not be made\n");
      return 1;
    }
    flush(*redis_pool);
    auto settings = std::make_shared<zone::service::ZoneSettings>();
    settings->register_secret = "bench-secret";
    zone::service::ServicesOptions opt;
    opt.clock = [] { return int64_t{1800000000}; };
    auto s = zone::service::BuildServices(settings, {"zone-bench", "zone-key-0123456789"}, std::move(*zone_db),
                                          redis_pool, opt);
    std::vector<std::string> ids;
    for (int i = 0; i < args.nodes; ++i) {
      zone::service::RegisterContext ctx;
      ctx.req.type = "common";
      ctx.req.register_secret = settings->register_secret;
      ctx.req.priority = i % 4;
      // Fills the last part from 1 to 250 before raising the third, so addresses do not repeat:
      // node 260 gets 1 and 11.
      ctx.ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      auto reg = s->registry->Register(ctx);
      zone::msg::NodeLoginReq login;
      login.id = reg->node_id;
      login.password = reg->password;
      // The last number of the s3 entry grows by 1 << 20 per node, so the nodes differ in it. The
      // cast makes the shift 64 bits wide; in int it would overflow from node 2048 on.
      login.storages = {{"fs", "disk1", 1 << 30, 1 << 29, 0, 0},
                        {"fs", "disk2", 1 << 30, 1 << 29, 0, 0},
                        {"nas", "share", 1ull << 40, 1ull << 39, 0, 0},
                        {"s3", "bucket", 0, 0, 1ull << 34, static_cast<uint64_t>(i) << 20}};
      if (!reg.ok() || !s->registry->Login(login).ok()) {
        std::fprintf(stderr, "node %d could not log in\n", i);
        return 1;
      }
      ids.push_back(reg->node_id);
    }
    const auto& sched = *s->scheduler;
    // Places the file on the middle node, ids[50] of 100; parseArgs ensures there is at least one.
    // The zone-bench part has to match the name given to BuildServices.
    auto fileAt = [&](const std::string& type, const std::string& storage) {
      transfer::msg::FileInfo f;
      f.id = "f1";
      f.storage = type + "://zone-bench/" + ids[ids.size() / 2] + "/" + storage + "/p/f1";
      return f;
    };
    std::vector<Result> results;
    // The empty file record names no storage, unlike the fs upload below. All threads call the
    // lambda at once, so each call builds its own request and shares only sched.
    results.push_back(run("upload, new file (s3 bucket on every node, room test)", args, [&] {
      transfer::msg::UploadReq req;
      req.file.emplace();
      req.size = 1 << 20;
      return sched.Upload().DispatchUpload(req).ok();
    }));
    results.push_back(run("download, nas file (every node, sorted)", args, [&] {
      transfer::msg::DownloadReq req;
      req.file = fileAt("nas", "share");
      return sched.Download().DispatchDownload(req).ok();
    }));
    results.push_back(run("upload, fs file (its one node)", args, [&] {
      transfer::msg::UploadReq req;
      req.file = fileAt("fs", "disk1");
      return sched.Upload().DispatchUpload(req).ok();
    }));
    results.push_back(run("delete, nas file (first candidate)", args,
                          [&] { return sched.Download().DispatchDeleteFile(fileAt("nas", "share")).ok(); }));
    results.push_back(run("protocol test (node table, every node)", args, [&] {
      transfer::msg::KestoTestTaskReq req;
      req.operation = 2;
      return sched.KestoTest().Dispatch(req).ok();
    }));
    std::printf("%d nodes x 4 storages, %d threads, %d s each\n", args.nodes, args.threads, args.seconds);
    std::printf("| choice | choices/s | p50 | p99 | failures |\n| --- | --- | --- | --- | --- |\n");
    for (const auto& r : results) {
      std::printf("| %s | %.0f | %.2f ms | %.2f ms | %ld |\n", r.name.c_str(), r.per_second, r.p50_us / 1000,
                  r.p99_us / 1000, r.failures);
      // A failure changes the exit status only, so the table is still completed and the clean-up
      // below still runs.
      if (r.failures > 0) status = 1;
    }
    flush(*redis_pool);
  }
  (void)(*admin)->Exec("DROP DATABASE `" + database + "`");
  (void)db0->DelIfEqual("zerin:test:db:" + std::to_string(redis.db), token);
  return status;
}
