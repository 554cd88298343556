// The process's one Redis pool for the mirel family of services, and
// one-call helpers over it: each borrows a connection, sends one or two
// commands, reports failures through CheckErr(kCheckLog) where noted, and
// answers with a plain result. Structured values are stored as JSON text.
// Expiry times are whole seconds. Every helper is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/redis/redis.h"

namespace mirel::cache {

// ---------------------------------------------------------------- pool

// Sets up the pool: url is "redis://[:password@]host[:port][/db]" or
// "host[:port]"; at most max_idle idle connections, closed after
// idle_timeout seconds idle; no limit on open connections. Each new
// connection sends AUTH password when `password` (else the URL's) is not
// empty and SELECT db when db is not 0, and a refused AUTH or SELECT fails
// that connection. A connection idle for 60 s or more is sent PING before it
// is lent. Nothing is dialled yet: call Ping next. Fails only for a URL
// that cannot be read. Replaces an earlier pool.
[[nodiscard]] platform::Status Init(std::string_view url, int max_idle, int idle_timeout, int db,
                                    std::string_view password);

// Borrows a connection. Before Init (or after Close) writes the critical
// line "Please set cache pool first!" and fails with kInvalid; otherwise
// fails with the dial's error.
[[nodiscard]] platform::Result<platform::redis::Conn> Get();

// PING on a borrowed connection.
[[nodiscard]] platform::Status Ping();

// Writes "[redis pool close]" at info level and drops the pool; borrowed
// connections close when given back.
void Close();

// ---------------------------------------------------------------- helpers

// JSON of value, then SETEX key expire json. An encoding failure (text that
// is not UTF-8) stores nothing and gives false. Errors logged.
bool DoSet(const std::string& key, const nlohmann::json& value, int64_t expire);

// SET key "1" NX EX expire, one atomic command: true only when the key was
// created (with its expiry). Errors logged.
bool DoSetNx(const std::string& key, int64_t expire);

// JSON of value, HSET key field json, then EXPIRE key expire (the whole
// hash). True when both succeeded; an encoding failure stores nothing and
// gives false. Errors logged.
bool DoHSet(const std::string& key, const std::string& field, const nlohmann::json& value, int64_t expire);

// HDEL key field; true when the command succeeded (also for a missing
// field). Errors logged.
bool DoHDel(const std::string& key, const std::string& field);

// HGET key field parsed as JSON into *out. False without a log line for a
// missing field or a failed command; false with a log line for a reply
// that is not a string or a value that does not parse.
bool DoHGet(const std::string& key, const std::string& field, nlohmann::json* out);

// DEL key; true when the command succeeded. Errors logged.
bool DoDel(const std::string& key);

// GET key parsed as JSON into *out. False without a log line for a missing
// key or a failed command; false with a log line for a value that does not
// parse (the empty text included).
bool DoGet(const std::string& key, nlohmann::json* out);

// SETEX key expire text, or SET key text when expire is 0. The text is
// stored unchanged. False on failure, logged.
bool DoStrSet(const std::string& key, const std::string& text, int64_t expire);

// GET key: the text, or nullopt for a missing key, a failed command or a
// reply that is not text (the last one logged).
std::optional<std::string> DoStrGet(const std::string& key);

// HKEYS key; empty on error (logged).
std::vector<std::string> DoHkeys(const std::string& key);

// HLEN key; 0 on error (logged).
int64_t DoHLen(const std::string& key);

// EXPIRE key seconds: true when the key exists and got the time-out.
// Nothing is logged.
bool DoExpire(const std::string& key, int64_t seconds);

// ---------------------------------------------------------------- lock

// Takes the lock on `key` for `expire` seconds: up to `count` attempts of
// SET key <random token> NX EX expire, waiting 500 ms after each failed
// attempt (the last one included). Returns the holder's token, needed by
// LockEnd, or nullopt when every attempt failed or count <= 0.
std::optional<std::string> LockStart(const std::string& key, int64_t expire, int count);

// Releases the lock when `key` still holds `token` (compare-and-delete in
// one script). kConflict when it does not: the lock had expired or been
// taken by another holder, whose lock is left alone. A command error is
// logged and returned.
[[nodiscard]] platform::Status LockEnd(const std::string& key, const std::string& token);

}  // namespace mirel::cache
