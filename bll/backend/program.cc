// The shared steps of a back end's program.
#include "bll/backend/program.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bll/backend/startup.h"
#include "infras/repos/settings_repos.h"
#include "mirel/utils/cache/redis.h"
#include "mirel/utils/password.h"
#include "mirel/utils/process.h"
#include "osvik/utils/log/log.h"
#include "platform/base/conf_dir.h"

namespace bll::backend {
namespace {

// How long a shutdown waits for the worker's running tasks, and then for
// the exports it cancelled to stop.
constexpr std::chrono::seconds kTaskDrain{10};
constexpr std::chrono::seconds kCancelWait{5};

}  // namespace

std::optional<BackendProfile> LoadProfile(const Program& program, int argc, char** argv) {
  // A signal that comes during start-up is not lost to its default action,
  // and no other thread (all inherit this mask) ever takes it.
  sigset_t end_signals;
  sigemptyset(&end_signals);
  sigaddset(&end_signals, SIGINT);
  sigaddset(&end_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);

  auto opts = platform::ParseProgramOptions(argc, argv, program.default_conf_dir);
  if (!opts.ok()) StopStartup(opts.status().message());
  if (opts->help) {
    std::printf("usage: %s [--conf-dir DIR]   (default %s)\n", program.name, program.default_conf_dir);
    return std::nullopt;
  }
  // The profile must exist before anything else is read.
  std::string path = platform::ConfPath(opts->conf_dir, "profile.ini");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) StopStartup("stat " + path + ": " + std::strerror(errno));
  auto doc = platform::ini::Document::ParseFile(path);
  if (!doc.ok()) StopStartup(doc.status().message());
  auto profile = ReadProfile(*doc, program.profile);
  if (!profile.ok()) {
    OSVIK_ERRORF("%s", profile.status().message());
    StopStartup(profile.status().message());
  }
  if (platform::Status s = osvik::log::ApplyLogSettings(profile->log); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
  }
  if (platform::Status s = mirel::SetPasswordSalt(profile->password_salt); !s.ok()) {
    StopStartup("[password] salt: " + s.message());
  }
  OSVIK_INFOF("init manage service url: '%s'\n", profile->manager_url);
  platform::image::SetMaxDecodes(static_cast<int>(profile->pic_max_decodes));
  return std::move(*profile);
}

Databases OpenStores(const BackendProfile& p) {
  Databases dbs;
  dbs.log = OpenDb(p.log_db, "LogDB");
  dbs.zerin = OpenDb(p.zerin_db, "ZerinDB");
  dbs.report = OpenDb(p.report_db, "ReportDB");
  dbs.admin = OpenDb(p.admin_db, "AdminDB");
  if (platform::Status s = mirel::cache::Init(p.redis_url, p.redis_max_idles, p.redis_idle_timeout, 7, ""); !s.ok()) {
    OSVIK_ERRORF("Init redis error = %s\n", s.message());
    StopStartup(s.message());
  }
  return dbs;
}

std::string TokenKey(platform::db::Db& zerin, const BackendProfile& p) {
  infras::repos::ServerConfigRepo server_config(zerin);
  auto config = server_config.GetServerConfig();
  if (!config.ok()) StopStartup(config.status().message());
  if (p.default_key_suffix) {
    OSVIK_WARNINGF("[token] key_suffix is not set: sign-in tokens use the built-in key suffix\n");
  }
  return config->system_id + p.key_suffix;
}

void PrepareDirectories(BackendProfile* p) {
  if (!p->common_error.empty()) OSVIK_ERRORF("%s", p->common_error);
  if (p->report_path.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(p->report_path, ec);
  if (ec) {
    OSVIK_ERRORF("init Common err = create %s: %s\n", p->report_path, ec.message());
    p->report_path.clear();
  }
}

BodyLimits BodyLimitsOf(const BackendProfile& p) {
  BodyLimits limits;
  limits.record = p.max_body_bytes;
  limits.sign_in = p.sign_in_max_body_bytes;
  limits.picture = static_cast<size_t>(p.pic_max_bytes) + platform::http::kMultipartOverheadBytes;
  return limits;
}

platform::http::ServerOptions ServerOptionsOf(const BackendProfile& p) {
  platform::http::ServerOptions options = p.front_door;
  options.max_body_bytes = p.sign_in_max_body_bytes;
  return options;
}

int Serve(Application& app, const BackendProfile& p, BackgroundWorker& worker, Databases& dbs) {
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
  // The worker stops before the pools close, so no task runs on a closed
  // pool.
  if (!worker.Stop(kTaskDrain, kCancelWait)) {
    // Tasks the worker gave up on still use the pools, Redis and the
    // static objects: end at once, closing nothing under them.
    OSVIK_ERRORF("background tasks still running after %ds: exiting without closing the databases\n",
                 int((kTaskDrain + kCancelWait).count()));
    osvik::log::Std().Flush();
    std::fflush(stdout);
    std::_Exit(0);
  }
  mirel::cache::Close();
  dbs.admin.reset();
  dbs.report.reset();
  dbs.zerin.reset();
  dbs.log.reset();
  OSVIK_INFOF("closed the databases and Redis\n");
  osvik::log::Std().Flush();
  std::fflush(stdout);
  return 0;
}

}  // namespace bll::backend
