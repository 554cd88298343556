// Task reports through the transfer-core engines against real MariaDB and
// Redis (the servers of ZERIN_TEST_MYSQL / ZERIN_TEST_REDIS): 160 upload
// tasks of 50 segments each in 16 packages of 10 files, posted as the
// zones' callback posts them (a batch of 10 reports of one task, then its
// replay, on 16 request threads), through the task, file-job and
// package-job engines with the silence watch registered, on one service
// instance or on four sharing the servers, with the tasks of 1 package or
// of 16 packages in flight at a time. Counters: reports per second, database statements and
// Redis commands per report (the server's total_commands_processed, so
// run it while nothing else uses that Redis server).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "osvik/utils/log/log.h"
#include "testing/env.h"
#include "transfer/models/schema.h"
#include "transfer/models/tables.h"
#include "transfer/service/core/file_job_manage.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/package_creation.h"
#include "transfer/service/core/package_job_manage.h"
#include "transfer/service/core/task_expires.h"
#include "transfer/service/core/task_manage.h"

namespace {

using namespace transfer;

constexpr int kPackages = 16;
constexpr int kTasks = 160;
constexpr int kSegments = 50;
constexpr int kFilesPerPackage = 10;
constexpr int kBatch = 10;           // reports per task in one callback
constexpr int kRequestThreads = 16;  // replays running at once

// A database of its own and a Redis database claimed the way the tests
// claim theirs, both dropped at exit.
struct Servers {
  std::unique_ptr<platform::db::Db> admin, db;
  std::string database;
  int redis_db = -1;
  std::string claim_token;
  std::optional<platform::redis::Pool> redis0, redis;

  bool Open() {
    auto addr = testing_util::MysqlAddr();
    auto raddr = testing_util::RedisAddr();
    if (!addr.ok() || !raddr.ok()) {
      std::fprintf(stderr, "set ZERIN_TEST_MYSQL and ZERIN_TEST_REDIS (source /tmp/zerin-dev-env)\n");
      return false;
    }
    platform::db::Config cfg;
    cfg.driver = "mysql";
    cfg.host = addr.host;
    cfg.port = addr.port;
    cfg.user = testing_util::MysqlUser();
    cfg.password = testing_util::MysqlPassword();
    auto a = platform::db::Db::Open(cfg);
    if (!a.ok()) return false;
    admin = std::move(*a);
    database = "zb_engine_" + std::to_string(::getpid());
    if (!admin->Exec("CREATE DATABASE `" + database + "`").ok()) return false;
    cfg.database = database;
    auto d = platform::db::Db::Open(cfg);
    if (!d.ok() || !models::SyncTables(**d).ok()) return false;
    db = std::move(*d);

    platform::redis::Options o;
    o.host = raddr.host;
    o.port = raddr.port;
    auto p0 = platform::redis::Pool::Create(o);
    if (!p0.ok()) return false;
    redis0.emplace(std::move(*p0));
    claim_token = "bench:" + std::to_string(::getpid());
    platform::redis::SetOptions nx;
    nx.nx = true;
    nx.ex = std::chrono::seconds(900);
    for (int i = 63; i >= 1 && redis_db < 0; --i) {
      auto got = redis0->Set("zerin:test:db:" + std::to_string(i), claim_token, nx);
      if (got.ok() && *got) redis_db = i;
    }
    if (redis_db < 0) return false;
    o.db = redis_db;
    auto p = platform::redis::Pool::Create(o);
    if (!p.ok()) return false;
    redis.emplace(std::move(*p));
    return redis->FlushDB().ok();
  }
  ~Servers() {
    db.reset();
    if (admin && !database.empty()) (void)admin->Exec("DROP DATABASE IF EXISTS `" + database + "`");
    if (redis) (void)redis->FlushDB();
    if (redis0 && redis_db > 0) (void)redis0->DelIfEqual("zerin:test:db:" + std::to_string(redis_db), claim_token);
  }
  platform::redis::Options RedisOptions() const {
    platform::redis::Options o;
    o.host = testing_util::RedisAddr().host;
    o.port = testing_util::RedisAddr().port;
    o.db = redis_db;
    return o;
  }
  int64_t Commands() {
    auto r = redis->Command({"INFO", "stats"});
    if (!r.ok()) return 0;
    const std::string& s = r->str();
    auto at = s.find("total_commands_processed:");
    return at == std::string::npos ? 0 : std::stoll(s.substr(at + 25));
  }
};

struct Wired {
  explicit Wired(const core::CoreDeps& deps)
      : tasks(deps),
        file_jobs(deps),
        package_jobs(deps, &file_jobs),
        creation(deps, &package_jobs, &tasks),
        expires(deps, &tasks) {
    (void)tasks.CreateTaskCache(100000);
    (void)file_jobs.CreateFileJobCache(1000000);
    (void)package_jobs.CreatePackageJobCache(100000);
    tasks.AddWatcher(&file_jobs);
    tasks.AddWatcher(&expires);
    file_jobs.AddWatcher(&package_jobs);
  }
  core::TaskManage tasks;
  core::FileJobManage file_jobs;
  core::PackageJobManage package_jobs;
  core::PackageCreation creation;
  core::TaskExpiresManage expires;
};

// Creates the packages, file jobs and tasks; returns per task its report list.
std::vector<std::vector<msg::TaskState>> prepare(Wired& w, platform::db::Db& db, int round) {
  static const models::Unpacker unpacker(100, kSegments, 0);
  const std::string uploader = "a0000000000000000000000" + std::to_string(round % 10);
  std::vector<std::vector<msg::TaskState>> out;
  for (int p = 0; p < kTasks / kFilesPerPackage; ++p) {
    models::Package pkg;
    pkg.title = "bench";
    pkg.num_files = kFilesPerPackage;
    std::vector<models::File> files(kFilesPerPackage);
    for (auto& f : files) {
      f.name = f.path = "f";
      f.size = f.origin_size = 100 * kSegments;
    }
    if (!w.creation.CreatePackage(uploader, pkg, files, {}, unpacker).ok()) return {};
    for (const auto& f : files) {
      models::FileJob fj;
      fj.user_id = uploader;
      fj.file_id = f.id;
      fj.package_id = pkg.id;
      fj.operation = core::kOperationUpload;
      if (!w.file_jobs.CreateFileJob(fj).ok()) return {};
      models::Task t;
      t.user_id = uploader;
      t.file_id = f.id;
      t.package_id = pkg.id;
      t.operation = core::kOperationUpload;
      if (!w.tasks.CreateTask(t).ok()) return {};
      std::vector<msg::TaskState> r;
      msg::TaskState start;
      start.task_id = t.id;
      start.state = 1;
      r.push_back(start);
      for (int s = 0; s < kSegments; ++s) {
        msg::TaskState seg;
        seg.task_id = t.id;
        seg.file_id = f.id;
        seg.segment_id = unpacker.GenerateSegmentId(f.id, s);
        seg.state = (s % 2 == 0) ? 1 : 2;  // half running, half finished reports
        seg.accu_bytes = s % 2 == 0 ? 50 : 100;
        seg.bitrate = 1000000 + s;
        seg.total_bytes = seg.total_traffic = 100 * (s + 1);
        r.push_back(seg);
      }
      msg::TaskState end;
      end.task_id = t.id;
      end.state = 2;
      end.total_bytes = end.total_traffic = 100 * kSegments;
      r.push_back(end);
      out.push_back(std::move(r));
    }
  }
  (void)db;
  return out;
}

void BM_EngineReports(benchmark::State& state) {
  osvik::log::Std().SetLevel(osvik::log::kWarning);
  Servers servers;
  if (!servers.Open()) {
    state.SkipWithError("cannot reach the test servers");
    return;
  }
  static std::atomic<int64_t> selects{0}, writes{0};
  servers.db->SetTrace([](std::string_view sql, std::span<const platform::db::Value>) {
    (sql.rfind("SELECT", 0) == 0 ? selects : writes)++;
  });
  core::CoreDeps deps;
  deps.db = servers.db.get();
  deps.redis = osvik::cache::RedisPool::FromOptions(servers.RedisOptions());
  // Service instances over the same servers; all tasks of one package go
  // to one instance (package p to instance p % n).
  const int instances = static_cast<int>(state.range(0));
  const int in_flight = static_cast<int>(state.range(1));
  std::vector<std::unique_ptr<Wired>> all;
  for (int i = 0; i < instances; ++i) all.push_back(std::make_unique<Wired>(deps));
  Wired& w = *all[0];
  int64_t reports = 0, commands = 0, failures = 0, db_selects = 0, db_writes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto plan = prepare(w, *servers.db, round++);
    if (plan.size() != static_cast<size_t>(kTasks)) {
      state.SkipWithError("setting up the tasks failed");
      return;
    }
    int64_t before = servers.Commands();
    selects = 0;
    writes = 0;
    state.ResumeTiming();
    std::atomic<int64_t> failed{0}, sent{0};
    size_t longest = 0;
    for (const auto& r : plan) longest = std::max(longest, r.size());
    for (size_t from = 0; from < longest; from += kBatch) {
      for (int group = 0; group < kPackages; group += in_flight) {
        // One callback per task of the packages in flight on the request
        // threads: queue its batch, then replay it.
        // The tasks of the group's packages taken round the packages (one
        // task of each, then the next of each), so that every package in
        // flight has replays under way.
        const size_t packages = static_cast<size_t>(std::min(in_flight, kPackages - group));
        const size_t count = packages * kFilesPerPackage;
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kRequestThreads; ++t) {
          threads.emplace_back([&] {
            for (size_t n; (n = next++) < count;) {
              const size_t i = (static_cast<size_t>(group) + n % packages) * kFilesPerPackage + n / packages;
              const auto& r = plan[i];
              const size_t which = i / kFilesPerPackage;
              core::TaskManage& tasks = all[which % all.size()]->tasks;
              for (size_t k = from; k < std::min(from + kBatch, r.size()); ++k) {
                if (!tasks.SaveTaskState(r[k]).ok()) ++failed;
                ++sent;
              }
              if (!tasks.ProcessTaskStates(r[0].task_id).ok()) ++failed;
            }
          });
        }
        for (auto& t : threads) t.join();
      }
    }
    reports += sent.load();
    state.PauseTiming();
    commands += servers.Commands() - before - 1;
    db_selects += selects.load();
    db_writes += writes.load();
    failures += failed.load();
    state.ResumeTiming();
  }
  state.counters["reports_per_s"] = benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
  state.counters["redis_cmds_per_report"] =
      benchmark::Counter(reports ? static_cast<double>(commands) / static_cast<double>(reports) : 0);
  state.counters["db_reads_per_report"] =
      benchmark::Counter(reports ? static_cast<double>(db_selects) / static_cast<double>(reports) : 0);
  state.counters["db_writes_per_report"] =
      benchmark::Counter(reports ? static_cast<double>(db_writes) / static_cast<double>(reports) : 0);
  state.counters["failures"] = static_cast<double>(failures);
}
// The floor under the engines: one primary-key read of a task row and one
// guarded task save on the same servers.
void BM_DbRoundTrips(benchmark::State& state) {
  Servers servers;
  if (!servers.Open()) {
    state.SkipWithError("cannot reach the test servers");
    return;
  }
  models::Task t;
  t.id = "b00000000000000000000001";
  if (!models::TaskTable().Insert(*servers.db, t).ok()) {
    state.SkipWithError("insert failed");
    return;
  }
  const bool write = state.range(0) != 0;
  for (auto _ : state) {
    if (write) {
      auto n = servers.db->Exec("UPDATE `task` SET `total_bytes` = `total_bytes` + 1 WHERE `id` = ?", t.id);
      benchmark::DoNotOptimize(n);
    } else {
      auto r = models::GetTask(*servers.db, t.id);
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_DbRoundTrips)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_EngineReports)
    ->ArgNames({"instances", "packages_in_flight"})
    ->Args({1, 1})
    ->Args({1, 16})
    ->Args({4, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
