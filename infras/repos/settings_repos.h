// The platform's settings row (server_config), the mail server row
// (mail_server_config) and the zones (zone), all in [db_zerin].
#pragma once

#include <cstdint>
#include <functional>

#include "domain/repos/repositories.h"
#include "platform/db/db.h"

namespace infras::repos {

using Clock = std::function<int64_t()>;  // Unix seconds

// The settings row is cached under "serverconfig".
class ServerConfigRepo final : public domain::repos::IServerConfigRepo {
 public:
  // REQUIRES: db outlives the repository.
  explicit ServerConfigRepo(platform::db::Db& db) : db_(db) {}

  // Sets hostname and server_name on the row(s), then drops the copy.
  domain::repos::Status EditServerConfig(const std::string& host_name, const std::string& server_name) override;
  // The first row by lowest id. An empty system id is first filled with a
  // new UUID by one conditional update (only while it is still empty) and
  // the row read again, so back ends starting together agree on one id.
  domain::repos::Result<domain::models::ServerConfig> GetServerConfig() override;

 private:
  platform::db::Db& db_;
};

// The cached copy of the settings row ("serverconfig"), dropped after the
// management service changed the row so that the next read fetches it.
class ServerConfigCache {
 public:
  virtual ~ServerConfigCache() = default;
  // Never fails (no copy is fine; a Redis failure is ignored).
  virtual void Drop() = 0;
};

// Over mirel::cache's pool; keeps no state of its own.
class RedisServerConfigCache final : public ServerConfigCache {
 public:
  void Drop() override;
};

// The mail server row is read from the database on every Find: its
// password never goes to Redis, and an edit merges onto the stored row.
class SmtpServerRepo final : public domain::repos::ISmtpServerRepo {
 public:
  // REQUIRES: db outlives the repository.
  SmtpServerRepo(platform::db::Db& db, Clock now) : db_(db), now_(std::move(now)) {}

  // Inserts the record as a new row (times set to now).
  domain::repos::Status Create(const domain::models::SmtpServer& server) override;
  // The first row; ErrNotFound when there is none.
  domain::repos::Result<domain::models::SmtpServer> Find() override;
  // Writes the settings and the password of the record onto every row, and
  // update_at = now.
  domain::repos::Status Update(const domain::models::SmtpServer& server) override;

 private:
  platform::db::Db& db_;
  Clock now_;
};

// Zones are not cached. With a company, its bound zones, or the public
// (type 0) zones when it has none; the query's type is not applied then.
class ZoneRepo final : public domain::repos::IZoneRepo {
 public:
  explicit ZoneRepo(platform::db::Db& db) : db_(db) {}

  domain::repos::List<domain::models::Zone> Find(const domain::repos::ZoneQuery* q) override;
  domain::repos::Result<domain::models::Zone> GetById(const std::string& id) override;

 private:
  platform::db::Db& db_;
};

}  // namespace infras::repos
