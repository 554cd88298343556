// The shared start-up steps.
#include "bll/backend/startup.h"

#include <cstdio>
#include <cstdlib>

#include "mirel/utils/db/mysql.h"
#include "osvik/utils/log/log.h"
#include "platform/base/listen_addr.h"

namespace bll::backend {

// Opens a back end's database and reads its listen address during start-up. OpenDb goes from
// driver check through DSN parsing and opening to a ping, and ends the process through StopStartup
// at the first failure, so its caller only ever receives a database that answered. ParseListenAddr
// returns its failure to the caller instead.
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
    // StopStartup does not return, so *cfg below is reached only with a parsed value.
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
    (*db)->SetTrace([](std::string_view sql, std::span<const platform::db::Value>, const std::source_location* site) {
      if (site == nullptr) {
        OSVIK_INFOF("%s sql", sql);
      } else {
        OSVIK_INFOF("%s sql %s", sql, platform::db::ShortSite(*site));
      }
    });
  }
  // Moves the pointer out of the result, which makes the caller the owner.
  return std::move(*db);
}

platform::Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr) {
  // A bare number is a port on every interface.
  const bool bare_port = !addr.empty() && addr.find_first_not_of("0123456789") == std::string::npos;
  // "8080" becomes ":8080". The emptiness test above matters because the digit search also finds
  // nothing in an empty string, which would then become ":".
  return platform::ParseListenAddr(bare_port ? ":" + addr : addr, std::nullopt);
}

}  // namespace bll::backend
