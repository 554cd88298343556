// The connection pool: dialling (AUTH, SELECT, PING checked), idle reuse
// with a liveness check, limits and the borrow time-out.
#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/redis/pool_state.h"

namespace platform::redis {
namespace internal {
namespace {

// Hands out hiredis connections and takes them back, with one mutex guarding the idle list and the
// open count. Borrow drops expired idle entries, then reuses the newest one or reserves a slot and
// dials; when the limit is reached it waits for Put or a failed dial to signal. Network calls and
// closing happen outside the lock, so a slow server doesn't block other callers. A borrowed Conn
// shares ownership of the state, and Pool is a thin handle over it.
timeval toTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  // 1500 ms gives tv_sec 1 and tv_usec 500 * 1000 = 500000.
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// One command on a bare context during dial or check; error replies are
// returned as replies.
Result<Reply> bareCommand(redisContext* ctx, const std::vector<std::string>& args, const std::string& where) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  void* raw = redisCommandArgv(ctx, static_cast<int>(argv.size()), argv.data(), lens.data());
  // The context stays with the caller, who must free it after a failure too.
  if (!raw) return transportStatus(ctx, where);
  Reply r = convertReply(raw);
  freeReplyObject(raw);
  return r;
}

std::string describe(const Options& o) {
  // Brackets keep an IPv6 host apart from the port: "::1" becomes "[::1]:6379/0".
  std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  return host + ":" + std::to_string(o.port) + "/" + std::to_string(o.db);
}

}  // namespace

platform::Status transportStatus(const redisContext* ctx, const std::string& where) {
  if (!ctx) return {Code::kIo, "redis " + where + ": cannot allocate a context"};
  std::string text = ctx->errstr;
  // hiredis reports a socket time-out as a plain I/O error, so only the system's error text tells
  // it apart.
  bool timeout = ctx->err == REDIS_ERR_IO && (text.find("timed out") != std::string::npos ||
                                              text.find("temporarily unavailable") != std::string::npos);
  if (text.empty()) text = "connection failed";
  return {timeout ? Code::kTimeout : Code::kIo, "redis " + where + ": " + text};
}

Reply convertReply(const void* raw) {
  const auto* r = static_cast<const redisReply*>(raw);
  switch (r->type) {
    case REDIS_REPLY_STRING: return Reply::String(std::string(r->str, r->len));
    case REDIS_REPLY_STATUS: return Reply::Status(std::string(r->str, r->len));
    case REDIS_REPLY_ERROR: return Reply::Error(std::string(r->str, r->len));
    case REDIS_REPLY_INTEGER: return Reply::Integer(r->integer);
    case REDIS_REPLY_ARRAY: {
      std::vector<Reply> elements;
      elements.reserve(r->elements);
      // Nested arrays recurse. Everything is copied, so callers can free the hiredis tree straight
      // afterwards.
      for (size_t i = 0; i < r->elements; ++i) elements.push_back(convertReply(r->element[i]));
      return Reply::Array(std::move(elements));
    }
    // Nil replies land here, and so does any reply type without a case above.
    default: return Reply::Nil();
  }
}

// where reads the member options, not the moved-from o; this relies on options being declared
// first.
PoolState::PoolState(Options o) : options(std::move(o)), where(describe(options)) {}

PoolState::~PoolState() {
  // Only idle contexts can remain: a borrowed Conn holds a shared_ptr that keeps this destructor
  // from running.
  for (auto& i : idle_) redisFree(i.ctx);
}

Result<redisContext*> PoolState::dial() const {
  redisContext* ctx = redisConnectWithTimeout(options.host.c_str(), options.port, toTimeval(options.connect_timeout));
  // hiredis returns null only when it can't allocate; other connect failures come back in a
  // context that still has to be freed.
  if (!ctx || ctx->err) {
    platform::Status s = transportStatus(ctx, where);
    if (ctx) redisFree(ctx);
    return s;
  }
  // From here on ctx is owned by this function, so each failing path goes through fail to free it.
  auto fail = [ctx](platform::Status s) -> Result<redisContext*> {
    redisFree(ctx);
    return s;
  };
  if (options.io_timeout.count() > 0 && redisSetTimeout(ctx, toTimeval(options.io_timeout)) != REDIS_OK) {
    return fail(transportStatus(ctx, where));
  }
  redisEnableKeepAlive(ctx);

  if (!options.password.empty()) {
    std::vector<std::string> auth{"AUTH"};
    if (!options.username.empty()) auth.push_back(options.username);
    auth.push_back(options.password);
    auto r = bareCommand(ctx, auth, where);
    if (!r.ok()) return fail(r.status());
    if (r->is_error()) return fail({Code::kAuth, "redis " + where + ": AUTH refused: " + r->str()});
  }
  // A new connection starts on database 0, so SELECT is needed only for another one.
  if (options.db != 0) {
    auto r = bareCommand(ctx, {"SELECT", std::to_string(options.db)}, where);
    if (!r.ok()) return fail(r.status());
    if (r->is_error()) {
      platform::Status e = r->ErrorStatus();
      return fail({e.code(), "redis " + where + ": SELECT " + std::to_string(options.db) + " refused: " + r->str()});
    }
  }
  // Also catches a server that wants a password when none is configured: its NOAUTH reply becomes
  // kAuth through ErrorStatus.
  auto r = bareCommand(ctx, {"PING"}, where);
  if (!r.ok()) return fail(r.status());
  if (r->is_error()) {
    platform::Status e = r->ErrorStatus();
    return fail({e.code(), "redis " + where + ": PING refused: " + r->str()});
  }
  return ctx;
}

bool PoolState::usable(redisContext* ctx, Clock::time_point since) const {
  // A healthy idle connection has nothing to read. Readable means the
  // server closed it (CLIENT KILL, restart, idle time-out) or sent
  // something we did not ask for; either way it is not reused.
  pollfd p{};
  p.fd = ctx->fd;
  p.events = POLLIN;
  int n = ::poll(&p, 1, 0);
  // A poll error (-1) rejects the connection as well.
  if (n != 0) return false;
  // With the default 1000 ms, a connection idle for 400 ms skips PING and one idle for exactly
  // 1000 ms gets it.
  if (Clock::now() - since < options.ping_after_idle) return true;
  auto r = bareCommand(ctx, {"PING"}, where);
  return r.ok() && r->is_status();
}

// shared_from_this needs the state to be owned by a shared_ptr, as Pool::Create arranges.
Conn PoolState::wrap(redisContext* ctx) { return Conn(shared_from_this(), ctx); }

Result<Conn> PoolState::Borrow() {
  // One deadline covers the waits of all retries, but it doesn't limit the time spent in PING or
  // dialling.
  const auto deadline = Clock::now() + options.borrow_timeout;
  for (;;) {
    redisContext* ctx = nullptr;
    Clock::time_point since;
    bool dialling = false;
    std::vector<redisContext*> stale;
    {
      platform::MutexLock lock(mu_);
      const auto now = Clock::now();
      // Put appends with the current time under the lock, so the front is the oldest and the loop
      // can stop at the first entry that is still fresh.
      while (!idle_.empty() && options.idle_timeout.count() > 0 && now - idle_.front().since > options.idle_timeout) {
        stale.push_back(idle_.front().ctx);
        idle_.erase(idle_.begin());
        --open_;
      }
      auto available = [this]() REQUIRES(mu_) {
        return !idle_.empty() || options.max_open <= 0 || open_ < options.max_open;
      };
      if (!available()) {
        // The wait releases mu_ and rechecks available() on waking. It isn't reached with contexts
        // in stale, since removing one has already brought open_ below max_open.
        if (!returned_.wait_until(lock.native(), deadline, available)) {
          return Result<Conn>(Code::kBusy, "redis " + where + ": all " + std::to_string(options.max_open) +
                                               " connections busy for " +
                                               std::to_string(options.borrow_timeout.count()) + " ms");
        }
      }
      // Taking the newest entry lets surplus connections age at the front until they expire.
      if (!idle_.empty()) {
        ctx = idle_.back().ctx;
        since = idle_.back().since;
        idle_.pop_back();
      } else {
        // Reserves the slot before the lock is dropped. With max_open 2 and open_ 1, a second
        // caller sees 2 and waits instead of dialling a third connection.
        ++open_;
        dialling = true;
      }
    }
    for (auto* s : stale) redisFree(s);
    // Several slots may have been freed at once, so more than one waiter may proceed.
    if (!stale.empty()) returned_.notify_all();

    if (ctx) {
      if (usable(ctx, since)) return wrap(ctx);
      // Put frees the context and its slot; the loop then tries the next idle entry or dials.
      Put(ctx, false);
      continue;
    }
    if (dialling) {
      auto d = dial();
      if (!d.ok()) {
        {
          platform::MutexLock lock(mu_);
          // Gives the reserved slot back; otherwise failed dials would use up max_open for good.
          --open_;
        }
        returned_.notify_one();
        return d.status();
      }
      return wrap(*d);
    }
  }
}

void PoolState::Put(redisContext* ctx, bool reusable) {
  bool close = !reusable;
  {
    platform::MutexLock lock(mu_);
    // Checked under the same lock as the push, so idle_ can't grow past max_idle.
    if (!close && static_cast<int>(idle_.size()) >= options.max_idle) close = true;
    if (close) {
      --open_;
    } else {
      // open_ stays as it is, because it counts idle and borrowed connections alike.
      idle_.push_back({ctx, Clock::now()});
    }
  }
  if (close) redisFree(ctx);
  // Either way one waiter can go on: with this idle connection or with the freed slot.
  returned_.notify_one();
}

int PoolState::OpenCount() const {
  platform::MutexLock lock(mu_);
  return open_;
}

int PoolState::IdleCount() const {
  platform::MutexLock lock(mu_);
  return static_cast<int>(idle_.size());
}

}  // namespace internal

Result<Pool> Pool::Create(const Options& o) {
  auto bad = [](const std::string& why) { return Result<Pool>(Code::kInvalid, "redis options: " + why); };
  if (o.host.empty()) return bad("empty host");
  if (o.port <= 0 || o.port > 65535) return bad("port must be 1..65535");
  if (o.db < 0) return bad("negative database index");
  if (o.max_idle < 0 || o.max_open < 0) return bad("negative pool limit");
  if (!o.username.empty() && o.password.empty()) return bad("a user name needs a password");
  if (o.connect_timeout.count() <= 0) return bad("connect_timeout must be positive");
  if (o.io_timeout.count() < 0 || o.borrow_timeout.count() < 0 || o.idle_timeout.count() < 0 ||
      o.ping_after_idle.count() < 0) {
    return bad("negative time-out");
  }
  auto state = std::make_shared<internal::PoolState>(o);
  // Proves address, credentials and database now; the connection stays.
  auto first = state->Borrow();
  if (!first.ok()) return first.status();
  // first holds its own reference to the state, so moving state is fine; its destructor hands the
  // connection to Put on return.
  return Pool(std::move(state));
}

Result<Conn> Pool::Borrow() { return state_->Borrow(); }

Result<Reply> Pool::Raw(const Args& args) {
  auto c = state_->Borrow();
  if (!c.ok()) return c.status();
  // The result is built before c is destroyed, so the connection goes back only after the reply
  // has been copied.
  return c->Raw(args);
}

Result<std::vector<Reply>> Pool::Exec(const Pipeline& pipeline) {
  auto c = state_->Borrow();
  if (!c.ok()) return c.status();
  // All commands of the pipeline share this one connection.
  return c->Exec(pipeline);
}

// The reference is valid only while a Pool copy or a Conn keeps the state alive.
const Options& Pool::options() const { return state_->options; }
int Pool::OpenCount() const { return state_->OpenCount(); }
int Pool::IdleCount() const { return state_->IdleCount(); }

}  // namespace platform::redis
