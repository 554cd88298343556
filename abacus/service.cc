// Start-up steps in order, the listeners, and the release on every way out.
#include "abacus/service.h"

#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>

#include "abacus/common/app.h"
#include "abacus/common/log.h"
#include "abacus/common/settings.h"
#include "abacus/controllers/routes.h"
#include "mirel/utils/cache/redis.h"
#include "mirel/utils/check_err.h"
#include "mirel/utils/config.h"
#include "mirel/utils/db/mysql.h"
#include "mirel/utils/file_log.h"
#include "mirel/utils/process.h"
#include "mirel/utils/profile_sections.h"
#include "platform/base/conf_dir.h"
#include "platform/http/server.h"

namespace abacus {
namespace {

// Turns the command line and the profile into a running service with a public and an internal
// listener, and returns its exit status. RunService reads the settings, opens three database pools
// and Redis into one Resources object and passes borrowed pointers to the databases in App to
// serve. serve binds both listeners, waits for an end signal and stops them before it returns, so
// request handling ends before the Resources destructor closes the pools. A start that fails
// returns early, and the same destructor releases whatever was opened by then.
constexpr const char* kVersion = "1.0.0";

// Syslog numbers of the listener lines, compared with [http] web_loglevel.
constexpr int kSyslogError = 3;
constexpr int kSyslogInfo = 6;

// What a run opened, released on every way out: the pools, then the log.
struct Resources {
  mirel::db::Handle log, report, user;
  bool redis_pool = false;

  ~Resources() {
    for (mirel::db::Handle* h : {&log, &report, &user}) {
      // A start that failed halfway leaves the later handles empty, so a handle is tested before
      // it is closed.
      if (*h) mirel::db::CloseDB(*h);
    }
    if (redis_pool) mirel::cache::Close();
    mirel::FlushFileLog();
  }
};

bool setupDB(const platform::ini::Document& doc, Resources& res) {
  struct {
    const char* section;
    mirel::db::Handle* handle;
  } pools[] = {{"db_log", &res.log}, {"db_report", &res.report}, {"db_user", &res.user}};
  // Opens the pools in table order and stops at the first failure: with a bad db_report, db_log is
  // already in res and gets closed by its destructor, while db_user is not tried.
  for (auto& p : pools) {
    auto s = mirel::ReadDbSettings(doc, p.section);
    if (!s.ok()) {
      mirel::CheckErr(s.status(), mirel::kCheckStop);
      return false;
    }
    auto h = mirel::db::OpenDB(s->url, s->max_life_time, s->max_open_conns, s->max_idle_conns);
    if (!h.ok()) {
      mirel::CheckErr(h.status(), mirel::kCheckStop);
      return false;
    }
    *p.handle = std::move(h).value();
  }
  return true;
}

bool setupRedis(const platform::ini::Document& doc, Resources& res) {
  auto s = mirel::ReadRedisSettings(doc);
  if (!s.ok()) {
    LogCritical(s.status().message());
    return false;
  }
  if (platform::Status st = mirel::cache::Init(s->url, s->max_idles, s->idle_timeout, kCacheDb, ""); !st.ok()) {
    LogCritical(st.message());
    return false;
  }
  // Set before the ping, so that the pool is still closed by ~Resources when the server does not
  // answer.
  res.redis_pool = true;
  if (platform::Status st = mirel::cache::Ping(); !st.ok()) {
    LogCritical(st.message());
    return false;
  }
  return true;
}

// A line about the listeners, written when web_loglevel lets it through.
void listenerLog(const HttpSettings& http, int syslog_level, const std::string& text) {
  // Lower numbers are more severe: with web_loglevel 3 an error line passes, since 3 > 3 is false,
  // and an info line (6) is dropped.
  if (syslog_level > http.web_loglevel) return;
  if (syslog_level <= kSyslogError) {
    LogError(text);
  } else {
    LogInfo(text);
  }
}

bool startListener(platform::http::Server& server, const HttpSettings& http, const std::string& host, int port,
                   const char* what) {
  auto bound = server.Start(host, port);
  if (!bound.ok()) {
    listenerLog(
        http, kSyslogError,
        std::string(what) + " cannot listen on " + host + ":" + std::to_string(port) + ": " + bound.status().message());
    // Does not depend on web_loglevel, which may have held back the listener line before it.
    LogCritical(std::string(what) + " did not start: " + bound.status().message());
    return false;
  }
  // Logs the port that Start returned, not the one asked for: with port 0 the system picks a free
  // one, and this line is where it can be read.
  listenerLog(http, kSyslogInfo, std::string(what) + " listening on " + host + ":" + std::to_string(*bound));
  return true;
}

int serve(const HttpSettings& http, const App& app) {
  platform::http::ServerOptions pub_opts = http.front_door;
  pub_opts.max_body_bytes = http.max_body_bytes;
  std::string host;
  int port = 0;
  if (http.web_enable_https) {
    pub_opts.tls_cert_file = http.web_https_certfile;
    pub_opts.tls_key_file = http.web_https_keyfile;
    host = http.web_https_addr.empty() ? "0.0.0.0" : http.web_https_addr;
    port = http.web_https_port;
    // Checked before a listener exists, so incomplete TLS settings end the start with nothing to
    // stop.
    if (pub_opts.tls_cert_file.empty() || pub_opts.tls_key_file.empty()) {
      LogCritical("HTTPS needs web_https_certfile and web_https_keyfile");
      return 1;
    }
  } else {
    auto addr = SplitListenAddr(http.addr, 80);
    if (!addr.ok()) {
      LogCritical(addr.status().message());
      return 1;
    }
    host = addr->first;
    port = addr->second;
  }
  auto internal_addr = SplitListenAddr(http.internal_addr, kDefaultInternalPort);
  if (!internal_addr.ok()) {
    LogCritical(internal_addr.status().message());
    return 1;
  }
  platform::http::Server pub(pub_opts);
  controllers::SetupPublic(pub, app);
  // Starts again from front_door and not from pub_opts, so the certificate and key set for the
  // public listener do not carry over.
  platform::http::ServerOptions internal_opts = http.front_door;
  internal_opts.max_body_bytes = http.max_body_bytes;
  platform::http::Server internal(internal_opts);
  controllers::SetupInternal(internal, app);
  if (!startListener(pub, http, host, port, http.web_enable_https ? "https" : "http")) return 1;
  if (!startListener(internal, http, internal_addr->first, internal_addr->second, "internal http")) {
    // The public listener is already bound at this point and has to be stopped before the start is
    // given up.
    pub.Stop();
    return 1;
  }
  // Written once both listeners are bound and their ports logged; the test fixture waits for this
  // text and then looks for the ports, so the order matters.
  LogInfo("Run...");
  mirel::WaitEndSignal();
  // Requests in progress finish before the pools close.
  pub.Stop();
  internal.Stop();
  listenerLog(http, kSyslogInfo, "listeners stopped");
  return 0;
}

}  // namespace

int RunService(int argc, const char* const* argv) {
  // The end signals stay pending until the main thread waits for them;
  // every thread started later inherits the block.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);

  auto opts = platform::ParseProgramOptions(argc, argv, kDefaultConfDir);
  if (!opts.ok()) {
    std::fprintf(stderr, "%s\nusage: abacus [--conf-dir DIR]   (default %s)\n", opts.status().message().c_str(),
                 kDefaultConfDir);
    return 2;
  }
  if (opts->help) {
    std::printf("usage: abacus [--conf-dir DIR]   (default %s)\n", kDefaultConfDir);
    return 0;
  }
  // Declared before App and the call of serve, so it is destroyed after both; App holds raw
  // pointers into these handles.
  Resources res;
  LogInfo(std::string("Start abacus service, version:") + kVersion);

  auto doc = mirel::Config(ProfilePath(opts->conf_dir)).Load();
  if (!doc.ok()) {
    LogCritical(doc.status().message());
    return 1;
  }
  auto abacus = ReadAbacusSettings(*doc);
  if (!abacus.ok()) return 1;
  // A log file that cannot be set up does not end the start: the reason goes to stderr and the
  // next steps run.
  if (platform::Status s = mirel::InitFileLog(abacus->log_file); !s.ok()) {
    std::fprintf(stderr, "%s file:%s\n", s.message().c_str(), abacus->log_file.c_str());
  }

  if (!setupDB(*doc, res)) return 1;
  if (!setupRedis(*doc, res)) return 1;
  auto http = ReadHttpSettings(*doc);
  if (!http.ok()) {
    LogCritical(http.status().message());
    return 1;
  }
  LogInfo("[setup http] addr:'" + http->addr + "', show: [" + (http->show_req ? "true" : "false") + ", " +
          (http->show_rsp ? "true" : "false") + "]");
  auto urls = ReadUrlSettings(*doc);
  if (!urls.ok()) {
    // Both branches end the start with 1; they differ in how the error is reported.
    if (urls.status().code() == platform::Code::kNotFound) {
      mirel::CheckErr(urls.status(), mirel::kCheckStop);
    } else {
      LogCritical(urls.status().message());
    }
    return 1;
  }

  App app;
  app.auth_mode = abacus->auth_mode;
  app.auth_url = urls->auth_zerin;
  app.show_rsp = http->show_rsp;
  app.log = res.log.get();
  app.report = res.report.get();
  app.user = res.user.get();
  return serve(*http, app);
}

}  // namespace abacus
