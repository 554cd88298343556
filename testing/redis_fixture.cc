// Claims of test databases on the shared test Redis, the per-test fixture
// and the connection breakers.
#include "testing/redis_fixture.h"

#include <unistd.h>

#include <random>
#include <sstream>
#include <thread>

#include "testing/env.h"

namespace testing_util {
namespace {

// Claimable indexes run from kFirstDb up to but not including kDbCount, so 1 to 63.
constexpr int kFirstDb = 1;
constexpr int kDbCount = 64;
constexpr int kFirstAnyDb = 16;                 // Acquire draws from here up
constexpr std::chrono::seconds kClaimTtl{900};  // longer than any test's time-out

std::string claimKey(int index) { return "zerin:test:db:" + std::to_string(index); }

// Opened on database 0, where the claim keys live. Claiming, releasing and the CLIENT commands all
// go through such a pool, made for the one call.
platform::Result<platform::redis::Pool> adminPool() {
  auto o = TestRedisOptions(0);
  o.max_idle = 1;
  return platform::redis::Pool::Create(o);
}

// The token marks whose claim a key is. The random numbers keep it distinct when a later process
// gets the same pid.
std::string newToken() {
  std::random_device rd;
  return std::to_string(::getpid()) + ":" + std::to_string(rd()) + std::to_string(rd());
}

// Tries each candidate once; the claimed index or -1.
platform::Result<int> tryClaim(platform::redis::Pool& pool, const std::vector<int>& candidates,
                               const std::string& token) {
  for (int i : candidates) {
    platform::redis::SetOptions opt;
    // With nx the server tests and writes in one step, so two processes cannot both win an index.
    // A false result means the key is already held and the next candidate is tried; an error ends
    // the whole attempt.
    opt.nx = true;
    opt.ex = kClaimTtl;
    auto r = pool.Set(claimKey(i), token, opt);
    if (!r.ok()) return r.status();
    if (*r) return i;
  }
  return -1;
}

using Claimed = std::pair<int, std::string>;  // index, token

platform::Result<Claimed> claimFrom(const std::vector<int>& candidates, std::chrono::seconds wait) {
  if (!RedisAddr().ok()) {
    return platform::Result<Claimed>(platform::Code::kInvalid,
                                     "ZERIN_TEST_REDIS is not set (source the test server environment)");
  }
  auto pool = adminPool();
  if (!pool.ok()) return pool.status();
  const std::string token = newToken();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The attempt comes before the deadline check, so even a `wait` of zero tries each candidate
    // once.
    auto got = tryClaim(*pool, candidates, token);
    if (!got.ok()) return got.status();
    if (*got >= 0) return Claimed(*got, token);
    if (std::chrono::steady_clock::now() >= deadline) {
      return platform::Result<Claimed>(platform::Code::kBusy, "no free test Redis database");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

platform::redis::Options TestRedisOptions(int db) {
  platform::redis::Options o;
  ServerAddr a = RedisAddr();
  o.host = a.host;
  o.port = a.port;
  o.db = db;
  return o;
}

platform::Result<RedisDbClaim> RedisDbClaim::Acquire(std::chrono::seconds wait) {
  std::vector<int> candidates;
  std::mt19937 rng(std::random_device{}());
  // Indexes below kFirstAnyDb are left to AcquireIndex: programs that always
  // select a fixed database (the statistics job, the scheduler) must not
  // wait for a test that drew that index by chance.
  const int n = kDbCount - kFirstAnyDb;
  // A random start makes parallel processes unlikely to compete for the same index first.
  int start = static_cast<int>(rng() % n);
  // The modulo wraps round so that each index of the range appears once. With n = 48 and start =
  // 40, k = 0 gives 56, k = 7 gives 63 and k = 8 gives 16.
  for (int k = 0; k < n; ++k) candidates.push_back(kFirstAnyDb + (start + k) % n);
  auto c = claimFrom(candidates, wait);
  if (!c.ok()) return c.status();
  return RedisDbClaim(c->first, std::move(c->second));
}

platform::Result<RedisDbClaim> RedisDbClaim::AcquireIndex(int index, std::chrono::seconds wait) {
  // Index 0 must stay out: the fixture flushes what it claims, which would wipe every process's
  // claim keys.
  if (index < kFirstDb || index >= kDbCount) {
    return platform::Result<RedisDbClaim>(platform::Code::kInvalid, "test Redis database index out of range");
  }
  auto c = claimFrom({index}, wait);
  if (!c.ok()) return c.status();
  return RedisDbClaim(c->first, std::move(c->second));
}

// The moved-from object gets index -1, so its destructor returns early and does not release the
// claim that now belongs to the new object.
RedisDbClaim::RedisDbClaim(RedisDbClaim&& o) noexcept : index_(o.index_), token_(std::move(o.token_)) { o.index_ = -1; }

RedisDbClaim::~RedisDbClaim() {
  if (index_ < 0) return;
  auto pool = adminPool();
  // The comparison matters once a claim has outlived kClaimTtl: another process may hold the index
  // by then, and its key must stay. If the release fails, the expiry frees the index.
  if (pool.ok()) (void)pool->DelIfEqual(claimKey(index_), token_);
}

platform::Result<int> KillRedisConnections(int db) {
  auto pool = adminPool();
  if (!pool.ok()) return pool.status();
  auto list = pool->Command({"CLIENT", "LIST"});
  if (!list.ok()) return list.status();
  std::istringstream lines(list->str());
  std::string line;
  int killed = 0;
  // The blanks on both sides keep db=1 from matching db=12. The searched line is padded as well,
  // so the field matches at either end of it.
  const std::string want = " db=" + std::to_string(db) + " ";
  while (std::getline(lines, line)) {
    if ((" " + line + " ").find(want) == std::string::npos) continue;
    auto id_at = line.find("id=");
    if (id_at != 0) continue;
    // The id runs from after "id=" to the first blank: in "id=27 addr=..." the blank is at 5, so 2
    // characters are taken.
    std::string id = line.substr(3, line.find(' ') - 3);
    auto r = pool->Command({"CLIENT", "KILL", "ID", id});
    // The reply is the number of connections closed, so a client that left after the listing adds
    // nothing.
    if (r.ok() && r->is_integer()) killed += static_cast<int>(r->integer());
  }
  return killed;
}

platform::Status PauseRedis(std::chrono::milliseconds duration) {
  auto pool = adminPool();
  if (!pool.ok()) return pool.status();
  auto r = pool->Command({"CLIENT", "PAUSE", std::to_string(duration.count()), "ALL"});
  return r.status();
}

void RedisTest::SetUp() {
  auto want = WantedDb();
  auto c = want ? RedisDbClaim::AcquireIndex(*want) : RedisDbClaim::Acquire();
  ASSERT_TRUE(c.ok()) << c.status().ToString();
  // Stored before the assertions below, so that TearDown still releases the claim when one of them
  // ends SetUp early.
  claim_.emplace(std::move(*c));
  auto pool = MakePool();
  ASSERT_TRUE(pool.ok()) << pool.status().ToString();
  // A crashed test's claim expires without a flush, so its keys may still be here.
  auto s = pool->FlushDB();
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void RedisTest::TearDown() {
  if (!claim_) return;
  auto pool = MakePool();
  if (pool.ok()) {
    auto s = pool->FlushDB();
    EXPECT_TRUE(s.ok()) << s.ToString();
  }
  // Released only after the flush: once the key is gone another process may claim the database,
  // and a later flush would delete its data.
  claim_.reset();
}

std::string RedisTest::RedisUrl() const {
  ServerAddr a = RedisAddr();
  return "redis://" + a.host + ":" + std::to_string(a.port) + "/" + std::to_string(db());
}

platform::Result<platform::redis::Pool> RedisTest::MakePool(const platform::redis::Options& options) const {
  return platform::redis::Pool::Create(options);
}

}  // namespace testing_util
