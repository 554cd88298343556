// The mail server settings: the one row of mail_server_config, read on
// first use and again on a forced reload, kept as one consistent copy that
// each mail takes whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "notification/email/smtp.h"
#include "notification/models/delivery_queue.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"
#include "platform/db/table.h"

namespace notification {

// One row of mail_server_config; the administration back end writes it.
struct MailServerConfig {
  uint64_t id = 0;
  bool is_enable = false;
  std::string contact_name;
  std::string description;
  std::string host;
  int64_t port = 0;
  std::string account;
  std::string password;  // Base64 in the table, decoded here
  bool tls = false;
  int64_t create_at = 0;
  int64_t update_at = 0;
};

extern const platform::db::Table<MailServerConfig> kMailServerConfigs;

// The settings in the form the sender uses.
struct LegacyConfig {
  std::string server_addr;      // host
  std::string server_port;      // port in decimal
  std::string mail_from;        // contact name
  std::string server_username;  // account, also the sender address
  std::string server_password;  // decoded
};

// One consistent copy of the settings.
struct MailSettings {
  MailServerConfig config;
  LegacyConfig legacy;
  // Enabled, with a host and a port above 0.
  bool capable() const { return config.is_enable && !config.host.empty() && config.port > 0; }
};

// The row with id > 0 (the database's first), its password decoded.
// Errors: the query's, kNotFound "not existd" without a row, kInvalid for a
// password that is not Base64.
[[nodiscard]] platform::Result<MailServerConfig> GetMailServerConfig(platform::db::Executor& db);

// The process's settings object. Thread-safe: one mutex guards the copy,
// the loaded flag and the time of the last read.
class MailServer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `db` outlives the object. A failed or empty read is tried again by a
  // later LoadConfig(false) once `retry` has passed.
  MailServer(platform::db::Executor* db, email::Transport transport, Clock clock = {},
             std::chrono::seconds retry = std::chrono::seconds(10));

  // Reads the row when nothing was loaded yet (at most once per `retry`
  // while reads fail) or when `force` is set. Failures are logged and keep
  // the previous settings.
  void LoadConfig(bool force);
  bool IsCapable();
  // The current settings; never null.
  std::shared_ptr<const MailSettings> Settings();

  platform::db::Executor& db() { return *db_; }
  const email::Transport& transport() const { return transport_; }

  // The bound of deliveries at once (transport().max_deliveries) and the
  // mails waiting for one (transport().max_waiting).
  DeliveryQueue& deliveries() { return deliveries_; }

 private:
  std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

  platform::db::Executor* const db_;
  const email::Transport transport_;
  const Clock clock_;
  const std::chrono::seconds retry_;
  platform::Mutex lock_;
  std::shared_ptr<const MailSettings> settings_ GUARDED_BY(lock_);
  bool is_loaded_ GUARDED_BY(lock_) = false;
  bool tried_ GUARDED_BY(lock_) = false;
  std::chrono::steady_clock::time_point last_try_ GUARDED_BY(lock_){};
  // Last, so that it is the first to go: the mails still waiting are
  // delivered while everything they use is there.
  DeliveryQueue deliveries_;
};

}  // namespace notification
