// The notification service: reads app.conf, sets up logging and the
// database engine, and serves the mail routes until SIGTERM or SIGINT;
// then the requests taken (the mails under way among them) are answered
// within stop_timeout and the database engine closes, and it exits 0.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "notification/conf/app_conf.h"
#include "notification/conf/log.h"
#include "notification/controllers/mail_controller.h"
#include "notification/models/mail_server.h"
#include "notification/routers/router.h"
#include "platform/base/conf_dir.h"
#include "platform/base/orderly_stop.h"
#include "platform/db/db.h"
#include "platform/db/dsn.h"
#include "platform/http/server.h"

namespace notification {
namespace {

namespace db = platform::db;

constexpr int kRequestThreads = 32;
constexpr int kThreadsKeptFromMail = 8;

void setlog(const AppConf& conf, const std::string& root) {
  if (conf.log_filename.empty()) return;  // the console output alone
  platform::log::FileOptions o;
  o.path = root + conf.log_filename;
  o.level = platform::log::LevelFromInt(conf.log_level);
  o.daily = conf.log_daily;
  o.max_days = conf.log_maxdays;
  o.max_lines = conf.log_maxlines;
  o.max_size = conf.log_maxsize;
  auto file = platform::log::FileOutput::Open(o);
  if (!file.ok()) {
    Log(Level::kError, "log file not opened: " + file.status().message());
    return;
  }
  ServiceLogger().Add(std::move(*file));
}

platform::Result<std::unique_ptr<db::Db>> SetupDB(const AppConf& conf) {
  if (conf.db_driver != "mysql") {
    return platform::Status(platform::Code::kInvalid, "sql: unknown driver \"" + conf.db_driver + "\"");
  }
  auto cfg = db::ParseDsn(conf.db_source);
  if (!cfg.ok()) return cfg.status();
  cfg->utc = conf.db_utc;
  cfg->max_open = 200;
  cfg->max_idle = 20;
  auto engine = db::Db::Open(*cfg);
  if (!engine.ok()) return engine.status();
  if (conf.db_show_sql) {
    (*engine)->SetTrace([](std::string_view sql, std::span<const db::Value> params) {
      std::string line = "[SQL] ";
      line.append(sql);
      if (!params.empty()) {
        line += " [";
        for (size_t i = 0; i < params.size(); ++i) {
          if (i) line += ", ";
          line += params[i].AsString().value_or("NULL");
        }
        line += "]";
      }
      Log(Level::kInfo, line);
    });
  }
  Log(Level::kInfo, "db setup is ok");
  return engine;
}

int run(int argc, char** argv) {
  auto opts = platform::ParseProgramOptions(argc, argv, "");
  if (!opts.ok()) {
    std::fprintf(stderr, "%s\n", opts.status().message().c_str());
    return 2;
  }
  if (opts->help) {
    std::printf(
        "usage: %s [--conf-dir DIR]\n  DIR holds app.conf (default: conf/ of the working directory, "
        "else of the program's directory)\n",
        argv[0]);
    return 0;
  }
  auto root = GetRootPath(argc > 0 ? argv[0] : "");
  if (!root.ok()) {
    Log(Level::kCritical, root.status().message());
    return 1;
  }
  const std::string conf_path = FindAppConf(opts->conf_dir, *root);
  auto conf = LoadAppConf(conf_path);
  if (!conf.ok()) {
    Log(Level::kCritical, "settings file " + conf_path + ": " + conf.status().message());
    return 1;
  }
  setlog(*conf, *root);

  auto engine = SetupDB(*conf);
  if (!engine.ok()) {
    Log(Level::kCritical, "db engine init failed " + engine.status().message());
    return 1;
  }
  email::Transport transport;
  transport.ca_file = conf->smtp_ca_file;
  transport.timeout = std::chrono::seconds(conf->smtp_timeout);
  // Mails wait on their server inside the request; a few threads stay for
  // the other routes however many of them wait at once. Mails beyond that
  // wait in the delivery queue and go out on its threads.
  transport.max_deliveries = static_cast<size_t>(kRequestThreads - kThreadsKeptFromMail);
  transport.max_waiting = conf->smtp_queue;
  MailServer mail_config(engine->get(), transport);
  MailController mail(&mail_config, *root);
  MailServerController config(&mail_config);

  platform::http::ServerOptions so = conf->front_door;
  so.method_not_allowed = true;
  so.threads = kRequestThreads;
  so.max_body_bytes = conf->max_body_bytes;
  platform::http::Server server(so);
  RegisterRoutes(server, mail, config);
  platform::StopLog log;
  log.info = [](const std::string& line) { Log(Level::kInfo, line); };
  log.error = [](const std::string& line) { Log(Level::kError, line); };
  // SIGTERM from here on: no new request, the mails under way are sent,
  // then the database engine closes.
  platform::OrderlyStop stop(conf->stop_timeout, log);
  auto port = server.Start(conf->http_addr, conf->http_port);
  if (!port.ok()) {
    Log(Level::kCritical, "http server: " + port.status().message());
    return 1;
  }
  Log(Level::kInfo, "http server Running on http://" + conf->http_addr + ":" + std::to_string(*port));
  stop.Watch("http server", [&server] { return server.Wait(); });
  stop.Then("listener: the requests taken are answered", [&](auto) { server.Stop(); });
  stop.Then("database engine", [&](auto) { engine->reset(); });
  return stop.Run(1);
}

}  // namespace
}  // namespace notification

int main(int argc, char** argv) { return notification::run(argc, argv); }
