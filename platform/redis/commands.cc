// The typed command helpers, each one Raw call and a reply check.
#include <cmath>
#include <cstdio>

#include "platform/redis/redis.h"

namespace platform::redis {
namespace {

// Turns typed calls into Redis commands and their replies into typed results. A method builds its
// Args, sends them through Command, and passes the result to a checker such as integerOf or
// stringsOf, which hands failures on and refuses a reply of the wrong type with kInvalid. Command
// is where an error reply becomes a failed status, so the checkers need not look for one. Eval
// calls Raw directly because it must see one particular error reply itself; DelIfEqual is built on
// it.
template <class T>
Result<T> unexpected(const Args& args, const Reply& r) {
  return Result<T>(Code::kInvalid, "redis " + args[0] + ": unexpected reply " + r.DebugString());
}

Result<int64_t> integerOf(const Args& args, Result<Reply> r) {
  if (!r.ok()) return r.status();
  if (!r->is_integer()) return unexpected<int64_t>(args, *r);
  return r->integer();
}

// Zero is false and any other count true.
Result<bool> flagOf(const Args& args, Result<Reply> r) {
  auto n = integerOf(args, std::move(r));
  if (!n.ok()) return n.status();
  return *n != 0;
}

Result<std::optional<std::string>> optionalStringOf(const Args& args, Result<Reply> r) {
  if (!r.ok()) return r.status();
  // Nil means absent and gives an empty optional, which keeps a missing key apart from one holding
  // an empty string.
  if (r->is_nil()) return std::optional<std::string>();
  if (!r->is_string()) return unexpected<std::optional<std::string>>(args, *r);
  return std::optional<std::string>(r->str());
}

Result<std::vector<std::string>> stringsOf(const Args& args, Result<Reply> r) {
  if (!r.ok()) return r.status();
  auto v = r->AsStrings();
  if (!v.ok()) return unexpected<std::vector<std::string>>(args, *r);
  return v;
}

Status okOf(const Args& args, Result<Reply> r) {
  if (!r.ok()) return r.status();
  // The bool only satisfies the template; just the status is used.
  if (!r->is_status()) return unexpected<bool>(args, *r).status();
  return {};
}

Args withTail(Args head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Redis runs a script atomically, so no other client can change the key between the comparison and
// the delete. A missing key compares unequal and yields 0. The Script is built once, on first use.
const Script& delIfEqualScript() {
  static const Script s(
      "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) else return 0 end");
  return s;
}

}  // namespace

// A failed Raw result passes through unchanged; an error reply keeps its code and gains the
// command's name in the message.
Result<Reply> Commands::Command(const Args& args) {
  auto r = Raw(args);
  if (!r.ok() || !r->is_error()) return r;
  platform::Status e = r->ErrorStatus();
  return platform::Status(e.code(), "redis " + args[0] + ": " + e.message());
}

Status Commands::Ping() {
  Args a{"PING"};
  return okOf(a, Command(a));
}

Result<std::optional<std::string>> Commands::Get(const std::string& key) {
  Args a{"GET", key};
  return optionalStringOf(a, Command(a));
}

Result<bool> Commands::Set(const std::string& key, const std::string& value, const SetOptions& opt) {
  Args a{"SET", key, value};
  // px wins when both are set: px 1500 with ex 10 sends PX 1500. With neither above zero no expiry
  // is sent, and a plain SET also clears one the key already had.
  if (opt.px.count() > 0) {
    a.insert(a.end(), {"PX", std::to_string(opt.px.count())});
  } else if (opt.ex.count() > 0) {
    a.insert(a.end(), {"EX", std::to_string(opt.ex.count())});
  }
  if (opt.nx) a.push_back("NX");
  if (opt.xx) a.push_back("XX");
  auto r = Command(a);
  if (!r.ok()) return r.status();
  if (r->is_nil()) return false;  // NX / XX condition not met
  if (!r->is_status()) return unexpected<bool>(a, *r);
  return true;
}

Result<int64_t> Commands::Del(const std::vector<std::string>& keys) {
  // DEL without keys is an error to the server, so an empty list is answered here.
  if (keys.empty()) return int64_t{0};
  Args a = withTail({"DEL"}, keys);
  return integerOf(a, Command(a));
}

Result<bool> Commands::DelIfEqual(const std::string& key, const std::string& expected) {
  auto r = Eval(delIfEqualScript(), {key}, {expected});
  if (!r.ok()) return r.status();
  // The argument list is not at hand here; unexpected needs only the command name from it.
  if (!r->is_integer()) return unexpected<bool>({"EVALSHA"}, *r);
  return r->integer() != 0;
}

// False means the key does not exist. A zero or negative ttl makes Redis delete the key at once.
Result<bool> Commands::Expire(const std::string& key, std::chrono::seconds ttl) {
  Args a{"EXPIRE", key, std::to_string(ttl.count())};
  return flagOf(a, Command(a));
}

Result<bool> Commands::Exists(const std::string& key) {
  Args a{"EXISTS", key};
  return flagOf(a, Command(a));
}

// A missing key counts from 0, so the first call returns 1; a value that is not an integer comes
// back as an error.
Result<int64_t> Commands::Incr(const std::string& key) {
  Args a{"INCR", key};
  return integerOf(a, Command(a));
}

Result<int64_t> Commands::IncrBy(const std::string& key, int64_t n) {
  Args a{"INCRBY", key, std::to_string(n)};
  return integerOf(a, Command(a));
}

Result<std::optional<std::string>> Commands::HGet(const std::string& key, const std::string& field) {
  Args a{"HGET", key, field};
  return optionalStringOf(a, Command(a));
}

// Returns 1 for a new field and 0 when an existing one was overwritten, so 0 is not a failure.
Result<int64_t> Commands::HSet(const std::string& key, const std::string& field, const std::string& value) {
  Args a{"HSET", key, field, value};
  return integerOf(a, Command(a));
}

Result<int64_t> Commands::HDel(const std::string& key, const std::string& field) {
  Args a{"HDEL", key, field};
  return integerOf(a, Command(a));
}

Result<bool> Commands::HExists(const std::string& key, const std::string& field) {
  Args a{"HEXISTS", key, field};
  return flagOf(a, Command(a));
}

Result<int64_t> Commands::HIncrBy(const std::string& key, const std::string& field, int64_t n) {
  Args a{"HINCRBY", key, field, std::to_string(n)};
  return integerOf(a, Command(a));
}

// The reply is flat, field then value: f1, v1, f2, v2 becomes two pairs. A missing key gives an
// empty list.
Result<std::vector<std::pair<std::string, std::string>>> Commands::HGetAll(const std::string& key) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Args a{"HGETALL", key};
  auto flat = stringsOf(a, Command(a));
  if (!flat.ok()) return flat.status();
  // This check keeps the i + 1 access below within the list.
  if (flat->size() % 2) return Result<Pairs>(Code::kInvalid, "redis HGETALL: odd number of elements");
  Pairs out;
  out.reserve(flat->size() / 2);
  for (size_t i = 0; i < flat->size(); i += 2) out.emplace_back(std::move((*flat)[i]), std::move((*flat)[i + 1]));
  return out;
}

Result<std::vector<std::string>> Commands::HKeys(const std::string& key) {
  Args a{"HKEYS", key};
  return stringsOf(a, Command(a));
}

Result<int64_t> Commands::HLen(const std::string& key) {
  Args a{"HLEN", key};
  return integerOf(a, Command(a));
}

Result<int64_t> Commands::ZAdd(const std::string& key, double score, const std::string& member) {
  // NaN has no place in a sorted order, so it is refused before anything is sent.
  if (std::isnan(score)) return Result<int64_t>(Code::kInvalid, "redis ZADD: score is NaN");
  std::string s;
  if (std::isinf(score)) {
    s = score > 0 ? "+inf" : "-inf";
  } else {
    char buf[32];
    // Seventeen significant digits bring a double back exactly: 0.1 goes out as
    // 0.10000000000000001. The longest result, with sign and exponent, is 24 characters and fits
    // the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", score);
    s = buf;
  }
  Args a{"ZADD", key, s, member};
  return integerOf(a, Command(a));
}

Result<std::vector<std::string>> Commands::ZRangeByScore(const std::string& key, const std::string& min,
                                                         const std::string& max, int64_t offset, int64_t limit) {
  Args a{"ZRANGEBYSCORE", key, min, max};
  // A negative limit means no limit, and offset is then ignored. min and max go out as given, so
  // "-inf" or an exclusive "(5" work.
  if (limit >= 0) a.insert(a.end(), {"LIMIT", std::to_string(offset), std::to_string(limit)});
  return stringsOf(a, Command(a));
}

Result<int64_t> Commands::ZRem(const std::string& key, const std::string& member) {
  Args a{"ZREM", key, member};
  return integerOf(a, Command(a));
}

// Values are pushed one after another, so a, b leaves b at the head; RPush keeps the given order.
// Both return the new length.
Result<int64_t> Commands::LPush(const std::string& key, const std::vector<std::string>& values) {
  if (values.empty()) return Result<int64_t>(Code::kInvalid, "redis LPUSH: no values");
  Args a = withTail({"LPUSH", key}, values);
  return integerOf(a, Command(a));
}

Result<int64_t> Commands::RPush(const std::string& key, const std::vector<std::string>& values) {
  if (values.empty()) return Result<int64_t>(Code::kInvalid, "redis RPUSH: no values");
  Args a = withTail({"RPUSH", key}, values);
  return integerOf(a, Command(a));
}

// Both ends are inclusive and negative indexes count from the tail: 0 and -1 give the whole list.
Result<std::vector<std::string>> Commands::LRange(const std::string& key, int64_t start, int64_t stop) {
  Args a{"LRANGE", key, std::to_string(start), std::to_string(stop)};
  return stringsOf(a, Command(a));
}

Status Commands::LTrim(const std::string& key, int64_t start, int64_t stop) {
  Args a{"LTRIM", key, std::to_string(start), std::to_string(stop)};
  return okOf(a, Command(a));
}

// KEYS walks the whole keyspace and holds up the server meanwhile; Scan does the same work in
// pages.
Result<std::vector<std::string>> Commands::Keys(const std::string& pattern) {
  Args a{"KEYS", pattern};
  return stringsOf(a, Command(a));
}

// Start with cursor "0" and pass back the returned one until it is "0" again. An empty page does
// not mean the end, count is only a hint, and a key may appear twice.
Result<ScanPage> Commands::Scan(const std::string& cursor, const std::string& match, int64_t count) {
  Args a{"SCAN", cursor, "MATCH", match, "COUNT", std::to_string(count)};
  auto r = Command(a);
  if (!r.ok()) return r.status();
  const auto& e = r->elements();
  if (!r->is_array() || e.size() != 2 || !e[0].is_string()) return unexpected<ScanPage>(a, *r);
  auto keys = e[1].AsStrings();
  if (!keys.ok()) return unexpected<ScanPage>(a, *r);
  return ScanPage{e[0].str(), std::move(*keys)};
}

Status Commands::FlushDB() {
  Args a{"FLUSHDB"};
  return okOf(a, Command(a));
}

Result<Reply> Commands::Eval(const Script& script, const std::vector<std::string>& keys,
                             const std::vector<std::string>& args) {
  // The key count tells the server where KEYS ends and ARGV begins: DelIfEqual sends 1, key,
  // expected. Both attempts share this tail.
  Args tail{std::to_string(keys.size())};
  tail.insert(tail.end(), keys.begin(), keys.end());
  tail.insert(tail.end(), args.begin(), args.end());
  auto r = Raw(withTail({"EVALSHA", script.sha1()}, tail));
  // NOSCRIPT means the server does not have the script cached and ran nothing, so sending it again
  // cannot apply it twice. EVAL also caches the source, which lets later EVALSHA calls succeed.
  if (r.ok() && r->is_error() && r->str().compare(0, 8, "NOSCRIPT") == 0) {
    r = Raw(withTail({"EVAL", script.source()}, tail));
  }
  if (!r.ok() || !r->is_error()) return r;
  platform::Status e = r->ErrorStatus();
  return platform::Status(e.code(), "redis EVAL: " + e.message());
}

}  // namespace platform::redis
