// The company program: the company administrators' back end. Reads its
// profile, sets up logging, opens its four databases and the Redis pool,
// builds the sign-in token key and the background worker, and serves the
// HTTP application until SIGINT or SIGTERM.
//
// Exit status: 2 when a setting stops start-up (the reason on standard
// error), 1 when the server cannot listen or fails, 0 after a signal.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "bll/backend/profile.h"
#include "bll/backend/startup.h"
#include "bll/worker.h"
#include "company/api/app.h"
#include "company/api/routes.h"
#include "infras/repos/settings_repos.h"
#include "infras/repos/task_state_repos.h"
#include "infras/repos/token_repo.h"
#include "mirel/utils/cache/redis.h"
#include "mirel/utils/password.h"
#include "mirel/utils/process.h"
#include "osvik/utils/log/log.h"
#include "platform/base/conf_dir.h"
#include "platform/db/db.h"

namespace {

using bll::backend::OpenDb;
using bll::backend::StopStartup;

constexpr const char* kDefaultConfDir = "/opt/tovan/zerin3/company";
// The sign-in token key is the system id followed by this unless [token]
// key_suffix replaces it; the platform back end's differs, so neither
// back end accepts the other's tokens.
constexpr const char* kDefaultKeySuffix = "c0mPany8";
// How long a shutdown waits for the worker's running tasks.
constexpr std::chrono::seconds kTaskDrain{10};

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM stay pending until the main thread waits for them:
  // one that comes during start-up is not lost to its default action, and
  // no other thread (all inherit this mask) ever takes it.
  sigset_t end_signals;
  sigemptyset(&end_signals);
  sigaddset(&end_signals, SIGINT);
  sigaddset(&end_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);

  auto opts = platform::ParseProgramOptions(argc, argv, kDefaultConfDir);
  if (!opts.ok()) StopStartup(opts.status().message());
  if (opts->help) {
    std::printf("usage: company [--conf-dir DIR]   (default %s)\n", kDefaultConfDir);
    return 0;
  }

  // The profile must exist before anything else is read.
  std::string path = platform::ConfPath(opts->conf_dir, "profile.ini");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) StopStartup("stat " + path + ": " + std::strerror(errno));
  auto doc = platform::ini::Document::ParseFile(path);
  if (!doc.ok()) StopStartup(doc.status().message());
  auto profile = bll::backend::ReadProfile(*doc, {false, kDefaultKeySuffix});
  if (!profile.ok()) {
    OSVIK_ERRORF("%s", profile.status().message());
    StopStartup(profile.status().message());
  }
  const bll::backend::BackendProfile& p = *profile;
  if (platform::Status s = osvik::log::ApplyLogSettings(p.log); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
  }
  if (platform::Status s = mirel::SetPasswordSalt(p.password_salt); !s.ok()) {
    StopStartup("[password] salt: " + s.message());
  }
  OSVIK_INFOF("init manage service url: '%s'\n", p.manager_url);

  std::unique_ptr<platform::db::Db> log_db = OpenDb(p.log_db, "LogDB");
  std::unique_ptr<platform::db::Db> zerin_db = OpenDb(p.zerin_db, "ZerinDB");
  std::unique_ptr<platform::db::Db> report_db = OpenDb(p.report_db, "ReportDB");
  std::unique_ptr<platform::db::Db> admin_db = OpenDb(p.admin_db, "AdminDB");

  // Every connection selects database 7, whatever the URL names.
  if (platform::Status s = mirel::cache::Init(p.redis_url, p.redis_max_idles, p.redis_idle_timeout, 7, "");
      !s.ok()) {
    OSVIK_ERRORF("Init redis error = %s\n", s.message());
    StopStartup(s.message());
  }

  infras::repos::ServerConfigRepo server_config(*zerin_db);
  auto config = server_config.GetServerConfig();
  if (!config.ok()) StopStartup(config.status().message());
  if (p.default_key_suffix) {
    OSVIK_WARNINGF("[token] key_suffix is not set: sign-in tokens use the built-in key suffix\n");
  }
  auto now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  infras::repos::TokenRepo tokens(config->system_id + p.key_suffix, now);

  // Without its directories the service still starts; picture uploads and
  // exports then refuse.
  if (!p.common_error.empty()) OSVIK_ERRORF("%s", p.common_error);
  if (!p.report_path.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(p.report_path, ec);
    if (ec) OSVIK_ERRORF("init Common err = create %s: %s\n", p.report_path, ec.message());
  }

  bll::WorkQueues queues;
  bll::ExportTaskStore registry;
  infras::repos::DeleteCompanyStateRepo delete_states;
  bll::WorkerParts parts;
  parts.queues = &queues;
  parts.registry = &registry;
  parts.delete_states = &delete_states;
  bll::BackgroundWorker worker(parts);
  if (platform::Status s = worker.Start(); !s.ok()) StopStartup(s.message());

  company::api::AuthDeps auth;
  auth.tokens = &tokens;
  auth.now = now;
  company::api::Application app(std::move(auth), company::api::RouteTable());
  app.SetAddr(p.addr);
  OSVIK_DEBUGF("addr = %s\n", p.addr);
  auto port = app.Start();
  if (!port.ok()) {
    OSVIK_LOGF(osvik::log::Std(), osvik::log::kEmerg, "%s\n", port.status().message());
    osvik::log::Std().Flush();
    std::_Exit(1);
  }
  OSVIK_INFOF("listening on port %d\n", *port);
  std::atomic<bool> stopping{false};
  std::thread watch([&] {
    platform::Status s = app.Wait();
    if (stopping) return;
    OSVIK_LOGF(osvik::log::Std(), osvik::log::kEmerg, "server stopped: %s\n", s.ok() ? "closed" : s.message());
    osvik::log::Std().Flush();
    std::_Exit(1);
  });

  mirel::WaitEndSignal();
  stopping = true;
  app.Stop();  // finishes the requests in progress
  watch.join();
  // The worker stops before the pools close, so no export runs on a
  // closed pool.
  bool drained = worker.Stop(kTaskDrain);
  if (!drained) OSVIK_ERRORF("background tasks still running after %ds\n", int(kTaskDrain.count()));
  mirel::cache::Close();
  admin_db.reset();
  report_db.reset();
  zerin_db.reset();
  log_db.reset();
  osvik::log::Std().Flush();
  std::fflush(stdout);
  // Tasks the drain gave up on still run: end without the static
  // destructors they might still need.
  if (!drained) std::_Exit(0);
  return 0;
}
