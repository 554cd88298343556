// ServerConfigRepo, SmtpServerRepo and ZoneRepo.
#include "infras/repos/settings_repos.h"

#include "domain/models/tables.h"
#include "infras/repos/list_read.h"
#include "infras/repos/record_cache.h"
#include "mirel/utils/object_id.h"

namespace infras::repos {

namespace m = domain::models;
using domain::repos::Result;
using domain::repos::Status;

namespace {
// Runs the SQL for the settings row, the mail server row and the zones; of these, only the
// settings row is also cached. A settings read goes through CachedRead under this key, and its
// loader fills in an empty system id on the way. An edit and the separate cache class both drop
// the same key, so reader and droppers have to share this constant.
constexpr const char* kServerConfigKey = "serverconfig";
}  // namespace

Status ServerConfigRepo::EditServerConfig(const std::string& host_name, const std::string& server_name) {
  if (auto r = db_.Exec("UPDATE `server_config` SET `hostname` = ?", host_name); !r.ok()) return r.status();
  if (auto r = db_.Exec("UPDATE `server_config` SET `server_name` = ?", server_name); !r.ok()) return r.status();
  // Dropped after both updates: if it were dropped earlier, a read in between could put the old
  // row back in the cache.
  DropCached(kServerConfigKey);
  return Status::Ok();
}

void RedisServerConfigCache::Drop() { DropCached(kServerConfigKey); }

Result<m::ServerConfig> ServerConfigRepo::GetServerConfig() {
  return CachedRead<m::ServerConfig>(kServerConfigKey, [this]() -> Result<m::ServerConfig> {
    ListStatement st(m::ServerConfigTable().schema());
    auto row = ReadFirst(db_, m::ServerConfigTable(), st);
    // A failed read and a row that already has its id leave here; only a stored row without one
    // goes on to the update.
    if (!row.ok() || !row->system_id.empty()) return row;
    // Only one of several starting back ends sets it; all read back the
    // one that was stored.
    auto r = db_.Exec(
        "UPDATE `server_config` SET `system_id` = ? WHERE `id` = ? AND (`system_id` = '' OR `system_id` IS NULL)",
        mirel::NewUUID(), row->id);
    if (!r.ok()) return r.status();
    return ReadFirst(db_, m::ServerConfigTable(), st);
  });
}

Status SmtpServerRepo::Create(const m::SmtpServer& server) {
  m::SmtpServer row = server;
  // One clock reading serves both times and replaces whatever times the caller's record held.
  row.create_at = row.update_at = now_();
  platform::db::CallSite here;  // the record layer runs the statement
  return m::SmtpServerTable().Insert(db_, row);
}

Result<m::SmtpServer> SmtpServerRepo::Find() {
  ListStatement st(m::SmtpServerTable().schema());
  return ReadFirst(db_, m::SmtpServerTable(), st);
}

// create_at stays as stored. The password is overwritten with whatever the record holds, so a
// caller that means to keep it must pass the stored one.
Status SmtpServerRepo::Update(const m::SmtpServer& server) {
  return db_
      .Exec(
          "UPDATE `mail_server_config` SET `is_enable` = ?, `contact_name` = ?, `description` = ?, `host` = ?, "
          "`port` = ?, `account` = ?, `tls` = ?, `password` = ?, `update_at` = ?",
          server.is_enable, server.contact_name, server.description, server.host, server.port, server.account,
          server.tls, server.password, DateTimeValue(now_()))
      .status();
}

domain::repos::List<m::Zone> ZoneRepo::Find(const domain::repos::ZoneQuery* q) {
  if (q == nullptr) return ListAll(db_, m::ZoneTable());
  auto build = [&](bool own) {
    ListStatement st(m::ZoneTable().schema());
    if (!q->company_id.empty()) {
      if (own) {
        st.Where("`zone`.`id` IN (SELECT `zone_id` FROM `company_zone` WHERE `company_id` = ?)", {q->company_id});
      } else {
        st.Where("`zone`.`type` = 0");
      }
    } else if (q->type) {
      // The test is whether a type was given, not its value, so a request for type 0 still adds
      // the condition.
      st.Where("`zone`.`type` = ?", {*q->type});
    }
    st.Like({"`zone`.`id`", "`zone`.`name`", "`zone`.`description`"}, q->filter).NameColumn("`zone`.`name`").Apply(*q);
    return st;
  };
  if (!q->company_id.empty()) {
    ListStatement own = build(true);
    // Whether the company has zones of its own, before the filter.
    ListStatement bound(m::ZoneTable().schema());
    bound.Where("`zone`.`id` IN (SELECT `zone_id` FROM `company_zone` WHERE `company_id` = ?)", {q->company_id});
    // The count leaves out the filter, so the choice rests on the company's bindings alone. A
    // company with 2 bound zones and a filter matching neither gets an empty page; one with 0
    // bound zones gets the type 0 zones that match.
    auto n = db_.QueryV(bound.CountSql(), bound.values());
    if (!n.ok()) return n.status();
    bool has_own = !n->empty() && (*n)[0].Int64(0).value_or(0) > 0;
    return ListPage(db_, m::ZoneTable(), has_own ? own : build(false));
  }
  return ListPage(db_, m::ZoneTable(), build(false));
}

Result<m::Zone> ZoneRepo::GetById(const std::string& id) {
  ListStatement st(m::ZoneTable().schema());
  st.Where("`zone`.`id` = ?", {id});
  return ReadFirst(db_, m::ZoneTable(), st);
}

}  // namespace infras::repos
