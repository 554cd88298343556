// Reading and keeping the mail server settings.
#include "notification/models/mail_server.h"

#include "notification/conf/log.h"

namespace notification {

using platform::Code;
using platform::Result;
using platform::Status;
namespace db = platform::db;

// The table keeps the password as Base64 in 45 characters. Padded Base64 comes in groups of four,
// so at most 44 are usable, which is 33 bytes of plain password.
const db::Table<MailServerConfig> kMailServerConfigs{
    "mail_server_config",
    {db::Col("id", &MailServerConfig::id).AutoIncrement(), db::Col("is_enable", &MailServerConfig::is_enable),
     db::Col("contact_name", &MailServerConfig::contact_name).Varchar(100),
     db::Col("description", &MailServerConfig::description).Varchar(100),
     db::Col("host", &MailServerConfig::host).Varchar(45), db::Col("port", &MailServerConfig::port),
     db::Col("account", &MailServerConfig::account).Varchar(45),
     db::Col("password", &MailServerConfig::password).Varchar(45), db::Col("tls", &MailServerConfig::tls),
     db::Col("create_at", &MailServerConfig::create_at).Created(),
     db::Col("update_at", &MailServerConfig::update_at).Updated()}};

Result<MailServerConfig> GetMailServerConfig(db::Executor& ex) {
  auto row = kMailServerConfigs.Find().Where("id>0").Limit(1).One(ex);
  if (!row.ok()) {
    // Only the missing row gets its own text; other query errors pass through unchanged.
    if (row.status().code() == Code::kNotFound) return Status(Code::kNotFound, "not existd");
    return row.status();
  }
  // Decoding happens before the row leaves, so callers hold the plain password and must not decode
  // again.
  auto password = email::Base64Decode(row->password);
  if (!password.ok()) return password.status();
  row->password = std::move(*password);
  return row;
}

// An empty MailSettings is stored at once, so Settings() has a copy to return before any load, and
// capable() is false on it. deliveries_ reads transport_, which is safe to do because transport_
// is declared earlier.
MailServer::MailServer(db::Executor* db, email::Transport transport, Clock clock, std::chrono::seconds retry)
    : db_(db),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      retry_(retry),
      settings_(std::make_shared<MailSettings>()),
      deliveries_(transport_.max_deliveries, transport_.max_waiting) {}

// The lock is held across the database read, so concurrent first calls cause one read, while
// IsCapable() and Settings() wait for it.
void MailServer::LoadConfig(bool force) {
  platform::MutexLock lock(lock_);
  if (!force) {
    if (is_loaded_) return;
    // With a retry of 10 seconds, a read that failed at second 100 blocks unforced calls until
    // second 110.
    if (tried_ && now() - last_try_ < retry_) return;
  }
  tried_ = true;
  last_try_ = now();
  auto row = GetMailServerConfig(*db_);
  if (!row.ok()) {
    Log(Level::kError, row.status().message());
    return;
  }
  auto s = std::make_shared<MailSettings>();
  s->config = std::move(*row);
  s->legacy = LegacyConfig{s->config.host, std::to_string(s->config.port), s->config.contact_name, s->config.account,
                           s->config.password};
  // The pointer is swapped, not the object edited: mails holding the old copy keep it.
  settings_ = std::move(s);
  is_loaded_ = true;
  const auto& c = settings_->config;
  // The password is left out of this line on purpose; keep it so when adding fields.
  Log(Level::kInfo, "mail server settings loaded: id=" + std::to_string(c.id) +
                        " is_enable=" + (c.is_enable ? "true" : "false") + " contact_name=" + c.contact_name +
                        " description=" + c.description + " host=" + c.host + " port=" + std::to_string(c.port) +
                        " account=" + c.account + " tls=" + (c.tls ? "true" : "false"));
}

bool MailServer::IsCapable() {
  platform::MutexLock lock(lock_);
  return settings_->capable();
}

std::shared_ptr<const MailSettings> MailServer::Settings() {
  platform::MutexLock lock(lock_);
  return settings_;
}

}  // namespace notification
