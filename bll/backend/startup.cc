// The shared start-up steps.
#include "bll/backend/startup.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "mirel/utils/db/mysql.h"
#include "osvik/utils/log/log.h"

namespace bll::backend {

void StopStartup(const std::string& text) {
  osvik::log::Std().Flush();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(2);
}

std::unique_ptr<platform::db::Db> OpenDb(const DbSection& section, const char* label) {
  OSVIK_DEBUGF("[DB] Open %s!", label);
  if (section.driver != "mysql") {
    OSVIK_ERRORF("DB open error = %s\n", "unknown driver '" + section.driver + "'");
    StopStartup("unknown driver '" + section.driver + "' in [" + section.name + "]");
  }
  auto cfg = mirel::db::ParseDsn(section.url);
  if (!cfg.ok()) {
    OSVIK_ERRORF("DB open error = %s\n", cfg.status().message());
    StopStartup(cfg.status().message());
  }
  auto db = platform::db::Db::Open(*cfg);
  if (!db.ok()) {
    OSVIK_ERRORF("DB open error = %s\n", db.status().message());
    StopStartup(db.status().message());
  }
  if (platform::Status s = (*db)->Ping(); !s.ok()) {
    OSVIK_ERRORF("DB open error = %s\n", s.message());
    StopStartup(s.message());
  }
  if (section.show_sql) {
    // The statement with its placeholders; bound values may hold secrets
    // and are never written.
    (*db)->SetTrace([](std::string_view sql, std::span<const platform::db::Value>) {
      OSVIK_INFOF("%s sql", sql);
    });
  }
  return std::move(*db);
}

platform::Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr) {
  size_t colon = addr.rfind(':');
  std::string host = colon == std::string::npos ? "" : addr.substr(0, colon);
  std::string port_text = colon == std::string::npos ? addr : addr.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 ||
      port > 65535) {
    return platform::Result<std::pair<std::string, int>>(platform::Code::kInvalid,
                                                         "invalid listen address '" + addr + "'");
  }
  if (host.empty()) host = "0.0.0.0";
  return std::make_pair(host, port);
}

}  // namespace bll::backend
