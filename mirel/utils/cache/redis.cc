// The per-process Redis pool (created on first use, so Init never dials)
// and the one-call helpers over platform::redis.
#include "mirel/utils/cache/redis.h"

#include <openssl/rand.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "mirel/utils/check_err.h"
#include "mirel/utils/hex.h"
#include "mirel/utils/log.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace mirel::cache {
namespace {

using platform::Code;
using platform::Result;
using platform::Status;
using platform::redis::Args;
using platform::redis::Conn;
using platform::redis::Reply;

// Init records the options here and the first Get builds the pool from them; later calls of Get
// reuse it. The helpers encode values as JSON where needed, send their commands through run or on
// a connection from Get, and reduce the reply to a bool, a value or an empty result. One mutex
// guards both fields, so a Get running beside Init or Close sees the state from before or after,
// not a mix. A pool is never held without options.
struct PoolHolder {
  platform::Mutex mu;
  std::optional<platform::redis::Options> options GUARDED_BY(mu);  // set by Init
  std::optional<platform::redis::Pool> pool GUARDED_BY(mu);        // made on first Get
};

PoolHolder& holder() {
  static PoolHolder* h = new PoolHolder();  // never destroyed: usable during exit
  return *h;
}

// The JSON text of a value; kInvalid when it cannot be encoded.
Result<std::string> encode(const nlohmann::json& value) {
  try {
    // dump throws on text that is not UTF-8; the catch turns that into a Status, so the helpers
    // can report it like a Redis error.
    return value.dump();
  } catch (const std::exception& e) {
    return Status(Code::kInvalid, std::string("json encode: ") + e.what());
  }
}

// A text that does not parse leaves *out as it was, since the assignment runs only after parse has
// returned.
Status decode(const std::string& text, nlohmann::json* out) {
  try {
    *out = nlohmann::json::parse(text);
    return Status::Ok();
  } catch (const std::exception& e) {
    return {Code::kInvalid, std::string("json decode: ") + e.what()};
  }
}

// Sends one command on a borrowed connection; the failure, if any, is logged
// when `log` is set.
Result<Reply> run(const Args& args, bool log) {
  auto conn = Get();
  if (!conn.ok()) {
    if (log) CheckErr(conn.status(), kCheckLog);
    return conn.status();
  }
  auto r = conn->Command(args);
  if (!r.ok() && log) CheckErr(r.status(), kCheckLog);
  return r;
}

// 16 random bytes as 32 hex digits. LockEnd tells one holder from another by this text alone, so
// two holders must not share a token; std::random_device steps in when OpenSSL cannot deliver.
std::string randomToken() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  return HexLower(b, sizeof b);
}

}  // namespace

Status Init(std::string_view url, int max_idle, int idle_timeout, int db, std::string_view password) {
  auto opts = platform::redis::ParseUrl(url);
  if (!opts.ok()) {
    CheckErr(opts.status(), kCheckLog);
    return opts.status();
  }
  opts->max_idle = max_idle < 0 ? 0 : max_idle;
  opts->idle_timeout = std::chrono::seconds(idle_timeout < 0 ? 0 : idle_timeout);
  opts->max_open = 0;
  opts->ping_after_idle = std::chrono::seconds(60);
  // The argument replaces any database number in the URL, even when it is 0, whereas an empty
  // password argument keeps the URL's password.
  opts->db = db;
  if (!password.empty()) opts->password = std::string(password);
  PoolHolder& h = holder();
  platform::MutexLock lock(h.mu);
  h.options = std::move(*opts);
  // Dropping the old pool under the same lock that stores the options makes the next Get build one
  // from the new settings.
  h.pool.reset();
  return Status::Ok();
}

Result<Conn> Get() {
  PoolHolder& h = holder();
  std::optional<platform::redis::Pool> pool;
  {
    platform::MutexLock lock(h.mu);
    if (!h.options) {
      Log(LogLevel::kCritical, "Please set cache pool first!");
      return Status(Code::kInvalid, "redis pool not set");
    }
    // Checked and filled under the mutex, so threads racing for the first connection end up with
    // one pool. A failed Create leaves the field empty and the next Get tries again.
    if (!h.pool) {
      auto made = platform::redis::Pool::Create(*h.options);
      if (!made.ok()) return made.status();
      h.pool = std::move(*made);
    }
    pool = h.pool;
  }
  // Borrow may have to dial, so it runs on the local copy after the mutex is released; a slow
  // server then does not hold up Init, Close or other callers at this lock.
  return pool->Borrow();
}

Status Ping() {
  auto conn = Get();
  if (!conn.ok()) return conn.status();
  return conn->Ping();
}

void Close() {
  Log(LogLevel::kInfo, "[redis pool close]");
  PoolHolder& h = holder();
  platform::MutexLock lock(h.mu);
  h.pool.reset();
  // Without clearing the options too, the next Get would quietly build a new pool instead of
  // failing until Init is called again.
  h.options.reset();
}

bool DoSet(const std::string& key, const nlohmann::json& value, int64_t expire) {
  auto json = encode(value);
  if (!json.ok()) {
    CheckErr(json.status(), kCheckLog);
    return false;
  }
  // Redis refuses SETEX with an expiry of zero or less, so such a call stores nothing and gives
  // false.
  return run({"SETEX", key, std::to_string(expire), *json}, true).ok();
}

bool DoSetNx(const std::string& key, int64_t expire) {
  auto r = run({"SET", key, "1", "NX", "EX", std::to_string(expire)}, true);
  return r.ok() && r->is_status();  // nil when the key already existed
}

bool DoHSet(const std::string& key, const std::string& field, const nlohmann::json& value, int64_t expire) {
  auto json = encode(value);
  if (!json.ok()) {
    CheckErr(json.status(), kCheckLog);
    return false;
  }
  // Uses Get rather than run so that both commands travel on one connection.
  auto conn = Get();
  if (!conn.ok()) {
    CheckErr(conn.status(), kCheckLog);
    return false;
  }
  auto set = conn->Command({"HSET", key, field, *json});
  if (!set.ok()) {
    CheckErr(set.status(), kCheckLog);
    return false;
  }
  // The expiry belongs to the whole hash, so each successful call restarts the clock for the
  // fields stored earlier as well. A false from here on means the field was already written.
  auto exp = conn->Command({"EXPIRE", key, std::to_string(expire)});
  if (!exp.ok()) {
    CheckErr(exp.status(), kCheckLog);
    return false;
  }
  return true;
}

bool DoHDel(const std::string& key, const std::string& field) { return run({"HDEL", key, field}, true).ok(); }

bool DoHGet(const std::string& key, const std::string& field, nlohmann::json* out) {
  auto r = run({"HGET", key, field}, false);
  if (!r.ok() || r->is_nil()) return false;
  if (!r->is_string()) {
    CheckErr(Status(Code::kInvalid, "HGET " + key + " " + field + ": reply is not a string"), kCheckLog);
    return false;
  }
  // CheckErr answers true when it reported an error, hence the negation: a clean parse gives true.
  return !CheckErr(decode(r->str(), out), kCheckLog);
}

// The count in the reply is not looked at, so deleting a missing key also gives true.
bool DoDel(const std::string& key) { return run({"DEL", key}, true).ok(); }

bool DoGet(const std::string& key, nlohmann::json* out) {
  auto r = run({"GET", key}, false);
  if (!r.ok() || r->is_nil()) return false;
  if (!r->is_string()) {
    CheckErr(Status(Code::kInvalid, "GET " + key + ": reply is not a string"), kCheckLog);
    return false;
  }
  return !CheckErr(decode(r->str(), out), kCheckLog);
}

bool DoStrSet(const std::string& key, const std::string& text, int64_t expire) {
  // Only 0 selects the plain SET without expiry; a negative value still goes to SETEX, which Redis
  // refuses.
  Args args = expire != 0 ? Args{"SETEX", key, std::to_string(expire), text} : Args{"SET", key, text};
  return run(args, true).ok();
}

std::optional<std::string> DoStrGet(const std::string& key) {
  auto r = run({"GET", key}, false);
  if (!r.ok() || r->is_nil()) return std::nullopt;
  if (!r->is_string()) {
    CheckErr(Status(Code::kInvalid, "GET " + key + ": reply is not a string"), kCheckLog);
    return std::nullopt;
  }
  return r->str();
}

std::vector<std::string> DoHkeys(const std::string& key) {
  auto r = run({"HKEYS", key}, true);
  if (!r.ok()) return {};
  auto names = r->AsStrings();
  if (!names.ok()) {
    CheckErr(names.status(), kCheckLog);
    return {};
  }
  return std::move(*names);
}

// A missing key also has length 0, so callers cannot tell it from an error by the result.
int64_t DoHLen(const std::string& key) {
  auto r = run({"HLEN", key}, true);
  if (!r.ok()) return 0;
  if (!r->is_integer()) {
    CheckErr(Status(Code::kInvalid, "HLEN " + key + ": reply is not an integer"), kCheckLog);
    return 0;
  }
  return r->integer();
}

bool DoExpire(const std::string& key, int64_t seconds) {
  auto r = run({"EXPIRE", key, std::to_string(seconds)}, false);
  // Redis answers 1 when the time-out was set and 0 when the key does not exist.
  return r.ok() && r->is_integer() && r->integer() == 1;
}

std::optional<std::string> LockStart(const std::string& key, int64_t expire, int count) {
  for (int i = 0; i < count; ++i) {
    std::string token = randomToken();
    // NX lets just one caller create the key, and EX in the same command means a holder that dies
    // cannot leave the lock without an expiry. A failed command uses up an attempt like a lock
    // already held; with count 3, the waits add up to 1.5 s before nullopt.
    auto r = run({"SET", key, token, "NX", "EX", std::to_string(expire)}, true);
    if (r.ok() && r->is_status()) return token;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return std::nullopt;
}

Status LockEnd(const std::string& key, const std::string& token) {
  auto conn = Get();
  if (!conn.ok()) {
    CheckErr(conn.status(), kCheckLog);
    return conn.status();
  }
  auto deleted = conn->DelIfEqual(key, token);
  if (!deleted.ok()) {
    CheckErr(deleted.status(), kCheckLog);
    return deleted.status();
  }
  // The key is gone or holds another token, so the caller's exclusive hold ended before this call.
  if (!*deleted) {
    std::string msg = "lock " + key + " was lost: expired or taken by another holder";
    Log(LogLevel::kWarn, msg);
    return {Code::kConflict, msg};
  }
  return Status::Ok();
}

}  // namespace mirel::cache
