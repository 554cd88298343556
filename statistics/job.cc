// The job's start-up steps in order, and the release on every way out.
#include "statistics/job.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "mirel/utils/cache/redis.h"
#include "mirel/utils/check_err.h"
#include "mirel/utils/config.h"
#include "mirel/utils/datetime.h"
#include "mirel/utils/db/mysql.h"
#include "mirel/utils/profile_sections.h"
#include "statistics/biz_hour/biz_hour.h"
#include "statistics/biz_hour_root/biz_hour_root.h"
#include "statistics/common/command_line.h"
#include "statistics/common/hour_loop.h"
#include "statistics/common/log.h"
#include "statistics/common/profile.h"
#include "statistics/common/single_run.h"

namespace statistics {
namespace {

constexpr const char* kVersion = "0.0.1";

// What a run opened, released in reverse on every way out.
struct Resources {
  mirel::db::Handle log, report, user;
  bool redis_pool = false;
  std::optional<platform::redis::Conn> redis_conn;
  int redis_db = 0;
  std::unique_ptr<SingleRun> single;

  // Runs on each return after RunJob creates the object, so unset members are skipped. The kept
  // connection goes before its Redis pool, the single run is let go once the databases and Redis
  // are closed, and FlushLog comes last so that lines logged during the release are written too.
  ~Resources() {
    for (mirel::db::Handle* h : {&log, &report, &user}) {
      if (*h) mirel::db::CloseDB(*h);
    }
    if (redis_conn) {
      redis_conn.reset();
      LogInfo("[redis conn close]:" + std::to_string(redis_db));
    }
    if (redis_pool) mirel::cache::Close();
    if (single) single->Release();
    FlushLog();
  }
};

// Unreadable settings and a pool that can't be opened both come back as a status, which setupDB
// logs.
platform::Result<mirel::db::Handle> openPool(const platform::ini::Document& doc, const std::string& section) {
  auto s = mirel::ReadDbSettings(doc, section);
  if (!s.ok()) return s.status();
  return mirel::db::OpenDB(s->url, s->max_life_time, s->max_open_conns, s->max_idle_conns);
}

// setupDB: the three pools; a failure is logged with the stack.
bool setupDB(const platform::ini::Document& doc, Resources& res) {
  // Pairs each profile section with the member its pool goes into. A handle is stored as soon as
  // it opens: if db_report fails, res.log is already set and gets closed by ~Resources, while
  // report and user stay empty.
  struct {
    const char* section;
    mirel::db::Handle* handle;
  } pools[] = {{"db_log", &res.log}, {"db_report", &res.report}, {"db_user", &res.user}};
  for (auto& p : pools) {
    auto h = openPool(doc, p.section);
    if (!h.ok()) {
      mirel::CheckErr(h.status(), mirel::kCheckLog);
      return false;
    }
    *p.handle = std::move(h).value();
  }
  return true;
}

// setupRedis: the pool on the job's database, the kept connection, FLUSHDB.
bool setupRedis(const platform::ini::Document& doc, int db, Resources& res) {
  auto s = mirel::ReadRedisSettings(doc);
  if (!s.ok()) {
    LogCritical(s.status().message());
    return false;
  }
  if (platform::Status st = mirel::cache::Init(s->url, s->max_idles, s->idle_timeout, db, ""); !st.ok()) {
    mirel::CheckErr(st, mirel::kCheckLog);
    return false;
  }
  // Set before the ping, so the pool is still closed when the server doesn't answer.
  res.redis_pool = true;
  res.redis_db = db;
  if (platform::Status st = mirel::cache::Ping(); !st.ok()) {
    mirel::CheckErr(st, mirel::kCheckLog);
    return false;
  }
  auto conn = mirel::cache::Get();
  if (!conn.ok()) {
    mirel::CheckErr(conn.status(), mirel::kCheckLog);
    return false;
  }
  // Stored before the flush, so a failed FLUSHDB still releases the connection. The passes flush
  // through this same connection later.
  res.redis_conn.emplace(std::move(conn).value());
  if (platform::Status st = res.redis_conn->FlushDB(); !st.ok()) {
    mirel::CheckErr(st, mirel::kCheckLog);
    return false;
  }
  LogInfo("[redis db]:" + std::to_string(db));
  return true;
}

int64_t nowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

// Needs both setups to have succeeded, since res.log and res.redis_conn are dereferenced
// unchecked. Run type 1 returns at once, with its Redis database already flushed.
void run(int run_type, Resources& res) {
  if (run_type != kRunByHour) return;
  LoopEnv env;
  env.report = res.report.get();
  // Holds res by reference, so env must not outlive it.
  env.flush_redis = [&res] { return res.redis_conn->FlushDB(); };
  env.redis = [] { return mirel::cache::Get(); };
  env.now = nowUnix;
  biz_hour::Start(*res.log, env);
  // Starts whatever came of the first pass, as nothing is checked between the two.
  biz_hour_root::Start(*res.log, env);
}

}  // namespace

int RunJob(int argc, const char* const* argv) {
  auto cl = ParseCommandLine(argc, argv);
  if (!cl.ok()) {
    std::fprintf(stderr, "%s\n%s", cl.status().message().c_str(), Usage().c_str());
    return 2;
  }
  Resources res;
  const int run_type = cl->run_type;
  LogInfo("Run by type " + std::to_string(run_type) + ". (1 for day, 2 for hour)");

  auto doc = mirel::Config(ProfilePath(cl->conf_dir, run_type)).Load();
  if (!doc.ok()) {
    LogCritical(doc.status().message());
    return 0;
  }
  auto settings = ReadJobSettings(*doc);
  if (!settings.ok()) {
    LogCritical(settings.status().message());
    return 0;
  }
  LogInfo(std::string("[setup zerin statistics] debug_mode:") + (settings->debug_mode ? "true" : "false") +
          " PidFile:" + settings->pid_file);

  // A failure here isn't fatal: it is printed and the run goes on.
  if (platform::Status s = InitLog(settings->log_file); !s.ok()) {
    std::fprintf(stderr, "%s file:%s\n", s.message().c_str(), settings->log_file.c_str());
  }

  // The parser accepts integers that are no valid run type: 3 gets this far and gives -1. Checking
  // now ends the run before the PID file or a connection is touched.
  const int redis_db = RedisDbIndex(run_type);
  if (redis_db < 0) {
    LogError("命令行参数错误，请传入正确的参数。eg. -run_type=1 (1：按天统计 2：按小时统计)");
    return 0;
  }
  LogInfo(std::string("Start zerin statistics, version:") + kVersion);

  // Must come before setupRedis, which empties the job's database: a second start getting that far
  // would wipe the keys of the run in progress.
  res.single = std::make_unique<SingleRun>(settings->pid_file);
  if (res.single->outcome() == SingleRun::Outcome::kRefused) {
    LogInfo("zerin statistics 不能重复启动，程序退出。");
    return 0;
  }

  if (!setupDB(*doc, res)) return 0;
  if (!setupRedis(*doc, redis_db, res)) return 0;
  run(run_type, res);
  return 0;
}

}  // namespace statistics
