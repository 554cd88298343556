// Redis client over hiredis: a thread-safe connection pool, borrowed
// connections that go back to the pool on destruction, typed replies,
// pipelines, Lua scripts and the few commands the services use.
//
// Every command is sent as an argument vector (redisCommandArgv), so keys and
// values are binary-safe and never pass through a format string.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

struct redisContext;

namespace platform::redis {

// ---------------------------------------------------------------- settings

struct Options {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string username;  // with a password: AUTH username password (ACL users)
  std::string password;  // non-empty: AUTH on every new connection, checked
  int db = 0;            // non-zero: SELECT on every new connection, checked

  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds io_timeout{5000};  // each read and write; 0 = none

  int max_idle = 20;                       // idle connections kept; more are closed
  std::chrono::seconds idle_timeout{240};  // an idle connection older than this is closed; 0 = never
  int max_open = 0;                        // open connections at most; 0 = no limit
  // With max_open reached, Borrow() waits this long for a returned connection,
  // then fails with kBusy. 0 = fail at once.
  std::chrono::milliseconds borrow_timeout{5000};
  // A connection idle at least this long is sent PING before it is handed
  // out; 0 = before every reuse. A connection whose socket the server has
  // closed is noticed and replaced without PING in any case.
  std::chrono::milliseconds ping_after_idle{1000};
};

// Reads "redis://[[user]:password@]host[:port][/db]" or a plain
// "host[:port]" into host, port (default 6379), username, password
// (percent-escapes decoded) and db (default 0); other fields keep their
// defaults. An IPv6 host is written in brackets. Fails with kInvalid on
// any other form ("rediss://" included: TLS is not supported).
[[nodiscard]] Result<Options> ParseUrl(std::string_view url);

// The URL with its password (the whole user-info when it has no ':')
// replaced by "***", for log lines. Works on any text that looks like a URL.
std::string RedactUrl(std::string_view url);

// ---------------------------------------------------------------- replies

// One reply of the server. Cheap to move; copies deep.
class Reply {
 public:
  enum class Type { kNil, kInteger, kString, kStatus, kError, kArray };

  Reply() = default;  // nil
  static Reply Nil() { return {}; }
  static Reply Integer(int64_t v);
  static Reply String(std::string v);  // bulk string, binary-safe
  static Reply Status(std::string v);  // "+OK" style status
  static Reply Error(std::string v);   // "-ERR ..." style error
  static Reply Array(std::vector<Reply> v);

  Type type() const { return type_; }
  bool is_nil() const { return type_ == Type::kNil; }
  bool is_integer() const { return type_ == Type::kInteger; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_status() const { return type_ == Type::kStatus; }
  bool is_error() const { return type_ == Type::kError; }
  bool is_array() const { return type_ == Type::kArray; }

  // REQUIRES: is_integer().
  int64_t integer() const { return integer_; }
  // The bytes of a string, status or error reply; empty for other types.
  const std::string& str() const { return str_; }
  // The elements of an array reply; empty for other types.
  const std::vector<Reply>& elements() const { return elements_; }

  // A string or status reply's text; nullopt for any other type.
  std::optional<std::string> AsString() const;
  // An integer reply, or a string reply holding a decimal integer.
  std::optional<int64_t> AsInteger() const;
  // The string elements of an array; kInvalid when this is not an array of
  // strings (nil elements are refused too).
  [[nodiscard]] Result<std::vector<std::string>> AsStrings() const;
  // For an error reply: its text as a failed Status (NOAUTH/WRONGPASS
  // kAuth, BUSY/LOADING kBusy, others kInvalid). Ok for other types.
  platform::Status ErrorStatus() const;
  // Short human-readable form, for logs and test messages.
  std::string DebugString() const;

 private:
  Type type_ = Type::kNil;
  int64_t integer_ = 0;
  std::string str_;
  std::vector<Reply> elements_;
};

using Args = std::vector<std::string>;

// ---------------------------------------------------------------- scripts

// A Lua script with its SHA-1. Eval sends EVALSHA and falls back to EVAL
// when the server answers NOSCRIPT.
class Script {
 public:
  explicit Script(std::string source);
  const std::string& source() const { return source_; }
  const std::string& sha1() const { return sha1_; }  // lower-case hex

 private:
  std::string source_;
  std::string sha1_;
};

// ---------------------------------------------------------------- commands

struct SetOptions {
  bool nx = false;                  // only when absent
  bool xx = false;                  // only when present
  std::chrono::seconds ex{0};       // expiry in seconds, when > 0
  std::chrono::milliseconds px{0};  // expiry in milliseconds, when > 0 (wins over ex)
};

struct ScanPage {
  std::string cursor;  // "0" when the iteration is complete
  std::vector<std::string> keys;
};

// The command set, over one primitive. On a Conn every call uses that
// connection; on a Pool every call borrows a connection for that call only.
//
// Failures: kIo / kTimeout for transport failures (the connection is then
// closed, never reused); a server error reply becomes a failed Status with
// the server's text (see Reply::ErrorStatus); kInvalid also when a reply
// has a type the helper does not expect.
class Commands {
 public:
  virtual ~Commands() = default;

  // Sends one command and reads its reply. A server error reply is
  // returned as a failed Status ("redis <CMD>: <server text>"), never as an
  // ok Reply of type kError. kInvalid for empty args.
  // REQUIRES: not SELECT, AUTH, MULTI, SUBSCRIBE or anything else that
  // changes the connection's state for later borrowers.
  [[nodiscard]] Result<Reply> Command(const Args& args);
  // As Command, but a server error reply comes back as an ok Result
  // holding a Reply of type kError.
  [[nodiscard]] virtual Result<Reply> Raw(const Args& args) = 0;

  [[nodiscard]] Status Ping();
  // nullopt when the key is absent.
  [[nodiscard]] Result<std::optional<std::string>> Get(const std::string& key);
  // true when the value was set; false when NX or XX prevented it.
  [[nodiscard]] Result<bool> Set(const std::string& key, const std::string& value, const SetOptions& opt = {});
  // Number of keys removed.
  [[nodiscard]] Result<int64_t> Del(const std::vector<std::string>& keys);
  [[nodiscard]] Result<int64_t> Del(const std::string& key) { return Del(std::vector<std::string>{key}); }
  // Deletes key only while it holds `expected` (atomic, by Lua script).
  // true when deleted. The release step of a lock.
  [[nodiscard]] Result<bool> DelIfEqual(const std::string& key, const std::string& expected);
  // true when the key exists and got the time-out.
  [[nodiscard]] Result<bool> Expire(const std::string& key, std::chrono::seconds ttl);
  [[nodiscard]] Result<bool> Exists(const std::string& key);
  [[nodiscard]] Result<int64_t> Incr(const std::string& key);
  [[nodiscard]] Result<int64_t> IncrBy(const std::string& key, int64_t n);

  [[nodiscard]] Result<std::optional<std::string>> HGet(const std::string& key, const std::string& field);
  // Number of fields that were new.
  [[nodiscard]] Result<int64_t> HSet(const std::string& key, const std::string& field, const std::string& value);
  [[nodiscard]] Result<int64_t> HDel(const std::string& key, const std::string& field);
  [[nodiscard]] Result<bool> HExists(const std::string& key, const std::string& field);
  [[nodiscard]] Result<int64_t> HIncrBy(const std::string& key, const std::string& field, int64_t n);
  // Field/value pairs in server order.
  [[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> HGetAll(const std::string& key);
  [[nodiscard]] Result<std::vector<std::string>> HKeys(const std::string& key);
  [[nodiscard]] Result<int64_t> HLen(const std::string& key);

  // Number of members that were new.
  [[nodiscard]] Result<int64_t> ZAdd(const std::string& key, double score, const std::string& member);
  // min and max in Redis syntax: "-inf", "(5", "1700000000". limit < 0: all.
  [[nodiscard]] Result<std::vector<std::string>> ZRangeByScore(const std::string& key, const std::string& min,
                                                               const std::string& max, int64_t offset = 0,
                                                               int64_t limit = -1);
  [[nodiscard]] Result<int64_t> ZRem(const std::string& key, const std::string& member);

  // The length of the list after the push.
  [[nodiscard]] Result<int64_t> LPush(const std::string& key, const std::vector<std::string>& values);
  [[nodiscard]] Result<int64_t> RPush(const std::string& key, const std::vector<std::string>& values);
  [[nodiscard]] Result<std::vector<std::string>> LRange(const std::string& key, int64_t start, int64_t stop);
  [[nodiscard]] Status LTrim(const std::string& key, int64_t start, int64_t stop);

  // KEYS blocks the server while it walks every key: tests and small
  // databases only. Scan pages through instead.
  [[nodiscard]] Result<std::vector<std::string>> Keys(const std::string& pattern);
  [[nodiscard]] Result<ScanPage> Scan(const std::string& cursor, const std::string& match = "*", int64_t count = 100);
  [[nodiscard]] Status FlushDB();

  // Runs a script: EVALSHA, then EVAL when the server does not know it.
  [[nodiscard]] Result<Reply> Eval(const Script& script, const std::vector<std::string>& keys,
                                   const std::vector<std::string>& args);
};

// ---------------------------------------------------------------- pipelines

// Commands queued for one round trip.
class Pipeline {
 public:
  Pipeline& Add(Args args) {
    commands_.push_back(std::move(args));
    return *this;
  }
  size_t size() const { return commands_.size(); }
  bool empty() const { return commands_.empty(); }
  const std::vector<Args>& commands() const { return commands_; }

 private:
  std::vector<Args> commands_;
};

// ---------------------------------------------------------------- pool

class Pool;
namespace internal {
class PoolState;
}

// A connection borrowed from a Pool. Move-only; goes back to the pool when
// destroyed (or is closed, after a transport failure). Used by one thread
// at a time. It may outlive the Pool handle it came from.
class Conn final : public Commands {
 public:
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() override;

  [[nodiscard]] Result<Reply> Raw(const Args& args) override;

  // Sends every queued command in one write and reads the replies in
  // order. A server error reply stays in its slot as a Reply of type
  // kError; only a transport failure fails the whole call (the connection
  // is then closed). An empty pipeline sends nothing.
  [[nodiscard]] Result<std::vector<Reply>> Exec(const Pipeline& pipeline);

  // False once a transport failure has made the connection unusable.
  bool healthy() const;

 private:
  friend class internal::PoolState;
  Conn(std::shared_ptr<internal::PoolState> pool, redisContext* ctx);
  void release();

  std::shared_ptr<internal::PoolState> pool_;
  redisContext* ctx_ = nullptr;
  bool broken_ = false;
};

// A thread-safe pool of connections to one Redis database. A cheap,
// copyable handle: copies share the same connections.
class Pool final : public Commands {
 public:
  // Validates the options and dials one connection (AUTH, SELECT and PING
  // checked), which stays in the pool. Fails with kAuth when AUTH or PING
  // is refused for credentials, kInvalid for bad options or a SELECT the
  // server refuses (a database index out of range), kIo / kTimeout when
  // the server cannot be reached.
  [[nodiscard]] static Result<Pool> Create(const Options& options);

  // Borrows a connection: an idle one if any (checked as Options says),
  // else a new one. kBusy when max_open connections are out and none came
  // back within borrow_timeout; the dial errors of Create otherwise.
  [[nodiscard]] Result<Conn> Borrow();

  // Borrows a connection for this one command.
  [[nodiscard]] Result<Reply> Raw(const Args& args) override;
  // Borrows a connection for this one pipeline.
  [[nodiscard]] Result<std::vector<Reply>> Exec(const Pipeline& pipeline);

  const Options& options() const;
  // Connections currently open (idle + borrowed) and idle.
  int OpenCount() const;
  int IdleCount() const;

 private:
  explicit Pool(std::shared_ptr<internal::PoolState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::PoolState> state_;
};

}  // namespace platform::redis
