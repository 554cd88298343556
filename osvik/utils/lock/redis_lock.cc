// RedisLock: attempts with SET NX PX, validity check, token compare-and-delete.
#include "osvik/utils/lock/redis_lock.h"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <string>
#include <thread>

namespace osvik::lock {

using platform::Code;
using platform::Status;

namespace {

// 128 random bits from the kernel, as hex.
std::string newToken() {
  unsigned char raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::random_device rd;  // no getrandom(2): the library's entropy source
      for (; got < sizeof raw; ++got) raw[got] = static_cast<unsigned char>(rd());
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : raw) {
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 15]);
  }
  return s;
}

// KEYS[1] the lock, ARGV[1] the holder's token, ARGV[2] the expiry in ms:
// renews the expiry while the key holds the token, sets it again when it
// expired and nobody holds it; 1 when it did, 0 while another holder has it.
const platform::redis::Script kExtend(R"(
local holder = redis.call('GET', KEYS[1])
if holder == ARGV[1] then
  redis.call('PEXPIRE', KEYS[1], ARGV[2])
  return 1
end
if holder == false then
  redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
  return 1
end
return 0
)");

}  // namespace

bool IsLockLost(const Status& s) {
  const std::string& m = s.message();
  const size_t n = std::char_traits<char>::length(RedisLock::kLost);
  return !s.ok() && s.code() == Code::kConflict && m.compare(0, n, RedisLock::kLost) == 0;
}

std::unique_ptr<RedisLock> NewRedisLock(const LockFactory& factory, std::string key) {
  if (!factory.pool()) return nullptr;
  return std::unique_ptr<RedisLock>(new RedisLock(factory.pool(), std::move(key), factory.options()));
}

RedisLock::RedisLock(std::shared_ptr<cache::RedisPool> pool, std::string key, LockOptions options)
    : pool_(std::move(pool)), key_(std::move(key)), options_(options), token_(newToken()) {}

Status RedisLock::Lock() {
  using Clock = std::chrono::steady_clock;
  const auto drift = std::chrono::duration_cast<std::chrono::milliseconds>(options_.expiry * options_.drift_factor) +
                     std::chrono::milliseconds(2);
  Status last;
  for (int i = 0; i < options_.tries; ++i) {
    if (i > 0) std::this_thread::sleep_for(options_.retry_delay);
    auto start = Clock::now();
    auto pool = pool_->Pool();
    if (!pool.ok()) {
      last = pool.status();
      continue;
    }
    platform::redis::SetOptions set;
    set.nx = true;
    set.px = options_.expiry;
    auto taken = pool->Set(key_, token_, set);
    if (!taken.ok()) {
      last = taken.status();
      continue;
    }
    if (!*taken) continue;
    auto validity =
        options_.expiry - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start) - drift;
    if (validity.count() > 0) return {};
    (void)pool->DelIfEqual(key_, token_);  // too slow to count: give it back
  }
  std::string msg = kAcquireFailed + key_;
  if (!last.ok()) msg += " (last error: " + last.message() + ")";
  return {Code::kConflict, msg};
}

Status RedisLock::Unlock() {
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  auto deleted = pool->DelIfEqual(key_, token_);
  if (!deleted.ok()) return deleted.status();
  if (!*deleted) return LostError();
  return {};
}

Status RedisLock::Extend() {
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  auto r = pool->Eval(kExtend, {key_}, {token_, std::to_string(options_.expiry.count())});
  if (!r.ok()) return r.status();
  if (r->AsInteger().value_or(0) != 1) return LostError();
  return {};
}

Status RedisLock::LostError() const { return {Code::kConflict, kLost + key_}; }

}  // namespace osvik::lock
