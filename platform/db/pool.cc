// The connection pool: bounded, waits with a deadline, checks an idle
// connection before handing it out and replaces one that died.
#include <poll.h>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/db/internal.h"

namespace platform::db::detail {
namespace {

constexpr auto kPingAfterIdle = std::chrono::seconds(30);

Code connectErrorCode(const soci::soci_error& e) {
  if (auto* m = dynamic_cast<const soci::mysql_soci_error*>(&e)) {
    // Access denied (user, database, account plugin).
    if (m->err_num_ == 1044 || m->err_num_ == 1045 || m->err_num_ == 1698) return Code::kAuth;
  }
  return Code::kIo;
}

// The driver library exports no type information for its session class,
// so the sanitizer's check of this downcast could not link.
__attribute__((no_sanitize("vptr"))) MYSQL* nativeHandle(soci::session& s) {
  auto* backend = static_cast<soci::mysql_session_backend*>(s.get_backend());
  return backend ? backend->conn_ : nullptr;
}

}  // namespace

Pool::Pool(const Config& cfg, Driver driver)
    : cfg_(cfg),
      driver_(driver),
      connect_string_(ConnectString(cfg, driver)),
      // Every connection to ":memory:" would be a database of its own.
      max_open_(driver == Driver::kSqlite && cfg.sqlite_path == ":memory:" ? 1 : cfg.max_open) {}

Pool::~Pool() = default;

bool Pool::expired(const Conn& c) const {
  return cfg_.max_lifetime.count() > 0 && Clock::now() - c.opened >= cfg_.max_lifetime;
}

bool Pool::alive(Conn& c) const {
  if (driver_ == Driver::kSqlite) return true;
  // An idle connection has nothing to read. If its socket is readable the
  // server closed it (KILL, restart, wait_timeout) or sent something we did
  // not ask for: either way it cannot be reused. This costs no round trip.
  MYSQL* conn = nativeHandle(c.session);
  if (!conn) return false;
  pollfd p{};
  p.fd = static_cast<int>(mysql_get_socket(conn));
  p.events = POLLIN;
  if (p.fd < 0 || ::poll(&p, 1, 0) != 0) return false;
  // A connection idle for long may sit behind a peer that vanished without
  // closing; a ping finds out (within io_timeout).
  return Clock::now() - c.returned < kPingAfterIdle || c.session.is_connected();
}

Status Pool::connect(Conn& c) const {
  try {
    if (driver_ == Driver::kMysql) {
      c.session.open(soci::mysql, connect_string_);
      if (cfg_.utc) c.session << "SET time_zone = '+00:00'";
    } else {
      c.session.open(soci::sqlite3, connect_string_);
    }
    c.opened = c.returned = Clock::now();
    return Status::Ok();
  } catch (const soci::soci_error& e) {
    return Status(connectErrorCode(e), "db: connect to " + cfg_.Describe() + ": " + e.get_error_message());
  } catch (const std::exception& e) {
    return Status(Code::kIo, "db: connect to " + cfg_.Describe() + ": " + e.what());
  }
}

Result<std::unique_ptr<Conn>> Pool::openSlot() {
  auto c = std::make_unique<Conn>();
  Status st = connect(*c);
  if (st.ok()) return c;
  c.reset();
  platform::MutexLock lk(mu_);
  --open_;
  cv_.notify_one();
  return st;
}

Result<std::unique_ptr<Conn>> Pool::Borrow() {
  const auto deadline = Clock::now() + cfg_.borrow_timeout;
  platform::MutexLock lk(mu_);
  for (;;) {
    if (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      lk.unlock();
      if (!expired(*c) && alive(*c)) return c;
      // Dead or retired: close it and open a new one in its slot.
      c.reset();
      return openSlot();
    }
    if (open_ < max_open_) {
      ++open_;
      lk.unlock();
      return openSlot();
    }
    if (cv_.wait_until(lk.native(), deadline) == std::cv_status::timeout && idle_.empty() && open_ >= max_open_) {
      return Status(Code::kBusy, "db: all " + std::to_string(max_open_) + " connections to " + cfg_.Describe() +
                                     " are in use (waited " + std::to_string(cfg_.borrow_timeout.count()) + " ms)");
    }
  }
}

void Pool::Return(std::unique_ptr<Conn> c) {
  if (!c) return;
  const bool keep = !c->broken && !expired(*c);
  c->returned = Clock::now();
  platform::MutexLock lk(mu_);
  if (keep && static_cast<int>(idle_.size()) < cfg_.max_idle) {
    idle_.push_back(std::move(c));
    cv_.notify_one();
    return;
  }
  --open_;
  cv_.notify_one();
  lk.unlock();
  c.reset();  // closing talks to the server: not under the lock
}

Db::PoolStats Pool::Stats() const {
  platform::MutexLock lk(mu_);
  return {open_, static_cast<int>(idle_.size())};
}

}  // namespace platform::db::detail
