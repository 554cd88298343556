// The Redis lock between two processes (the test forks a contender with
// its own connections): hand-over only after unlock or expiry, an unlock
// after expiry that leaves the new holder alone and reports the loss.
#include "osvik/utils/lock/redis_lock.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "testing/redis_fixture.h"

namespace osvik::lock {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "zerin:filejob:0123456789abcdef01234567:lock";

// A child process running `body`; its exit status is the body's result.
// Pipes: to_child (parent writes), from_child (child writes).
class Child {
 public:
  explicit Child(const std::function<int(int in, int out)>& body) {
    int a[2], b[2];
    EXPECT_EQ(::pipe(a), 0);
    EXPECT_EQ(::pipe(b), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(a[1]);
      ::close(b[0]);
      ::_exit(body(a[0], b[1]));
    }
    ::close(a[0]);
    ::close(b[1]);
    to_ = a[1];
    from_ = b[0];
  }
  ~Child() {
    ::close(to_);
    ::close(from_);
    if (pid_ > 0) Wait();
  }
  // What the child wrote up to its next newline ("" after 20 s or EOF).
  std::string ReadLine() {
    std::string s;
    char c;
    pollfd p{from_, POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1 && ::read(from_, &c, 1) == 1 && c != '\n') s.push_back(c);
    return s;
  }
  void Send(const std::string& s) { EXPECT_EQ(::write(to_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // The child's exit code (-1 when it did not exit normally).
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

void writeLine(int fd, const std::string& s) {
  std::string line = s + "\n";
  (void)!::write(fd, line.data(), line.size());
}

char readByte(int fd) {
  char c = 0;
  (void)!::read(fd, &c, 1);
  return c;
}

class OsvikRedisLockTest : public testing_util::RedisTest {
 protected:
  LockFactory Factory(LockOptions o) { return LockFactory(cache::RedisPool::FromOptions(RedisOptions()), o); }
  std::optional<std::string> Value(const std::string& key) {
    auto p = MakePool();
    EXPECT_TRUE(p.ok());
    auto v = p->Get(key);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::nullopt;
  }
};

// The contender gets the key only after the holder's Unlock: it finds the
// holder's "released" mark set at the moment it wins.
TEST_F(OsvikRedisLockTest, SecondProcessWaitsForUnlock) {
  LockFactory parent = Factory({5s, 1, 10ms});
  auto held = NewRedisLock(parent, kKey);
  ASSERT_TRUE(held->Lock().ok());

  const auto opts = RedisOptions();
  Child child([&](int, int out) {
    LockFactory f(cache::RedisPool::FromOptions(opts), {5s, 400, 20ms});
    auto mine = NewRedisLock(f, kKey);
    writeLine(out, "contending");
    if (!mine->Lock().ok()) return 1;
    auto pool = f.pool()->Pool();
    if (!pool.ok()) return 2;
    auto released = pool->Get("released");
    if (!released.ok() || *released != std::optional<std::string>("1")) return 2;
    return mine->Unlock().ok() ? 0 : 3;
  });
  ASSERT_EQ(child.ReadLine(), "contending");
  std::this_thread::sleep_for(300ms);  // the child's attempts fail meanwhile
  {
    auto p = MakePool();
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p->Set("released", "1").ok());
  }
  ASSERT_TRUE(held->Unlock().ok());
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(Value(kKey));
}

// The holder outlives its expiry: the contender takes the key once it
// expired, and the holder's late Unlock reports the loss and leaves the new
// holder's lock in place.
TEST_F(OsvikRedisLockTest, ExpiryHandsOverAndLateUnlockReportsLoss) {
  LockFactory parent = Factory({600ms, 1, 10ms});
  auto held = NewRedisLock(parent, kKey);
  // Taken before Lock: the key's expiry counts from a later moment.
  auto locked_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(held->Lock().ok());

  const auto opts = RedisOptions();
  Child child([&](int in, int out) {
    LockFactory f(cache::RedisPool::FromOptions(opts), {10s, 400, 20ms});
    auto mine = NewRedisLock(f, kKey);
    if (!mine->Lock().ok()) return 1;
    writeLine(out, mine->token());
    if (readByte(in) != 'x') return 2;  // hold until the parent has checked
    return mine->Unlock().ok() ? 0 : 3;
  });
  std::string child_token = child.ReadLine();
  auto waited = std::chrono::steady_clock::now() - locked_at;
  ASSERT_EQ(child_token.size(), 32u);
  EXPECT_GE(waited, 550ms);  // not before the key expired

  platform::Status late = held->Unlock();
  EXPECT_EQ(late.code(), platform::Code::kConflict);
  EXPECT_EQ(late.message(), std::string("lock lost: ") + kKey);
  EXPECT_EQ(Value(kKey), child_token);

  child.Send("x");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(Value(kKey));
}

// Lock gives up after its attempts while another holder keeps the key, and
// a second Unlock of one lock reports it no longer held it.
TEST_F(OsvikRedisLockTest, GivesUpAfterAllAttempts) {
  LockFactory f = Factory({5s, 3, 10ms});
  auto a = NewRedisLock(f, kKey);
  auto b = NewRedisLock(f, kKey);
  ASSERT_NE(a->token(), b->token());
  ASSERT_TRUE(a->Lock().ok());
  platform::Status st = b->Lock();
  EXPECT_EQ(st.code(), platform::Code::kConflict);
  EXPECT_EQ(st.message(), std::string(RedisLock::kAcquireFailed) + kKey);
  EXPECT_EQ(b->Unlock().code(), platform::Code::kConflict);  // b never held it
  EXPECT_EQ(Value(kKey), a->token());                        // and a's lock stays
  EXPECT_TRUE(a->Unlock().ok());
  EXPECT_EQ(a->Unlock().code(), platform::Code::kConflict);
}

// Catches an Extend that does not renew the expiry (the contender would
// take the key after 1 s), one that renews or takes over a key another
// holder got after this one's expired, and one that gives up a key that
// expired while nobody else took it.
TEST_F(OsvikRedisLockTest, ExtendKeepsTheKeyOnlyWhileHeld) {
  LockFactory f = Factory({1000ms, 1, 10ms});
  auto held = NewRedisLock(f, kKey);
  ASSERT_TRUE(held->Lock().ok());
  auto other = NewRedisLock(f, kKey);
  // Renewed every 100 ms for 2 s, two expiries: no one else gets it.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(held->Extend().ok()) << "renewal " << i;
    EXPECT_FALSE(other->Lock().ok()) << "taken after renewal " << i;
  }
  EXPECT_EQ(Value(kKey), held->token());

  // Left to expire, then taken by the other: Extend reports the loss and
  // leaves the new holder's key and expiry alone.
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(other->Lock().ok());
  platform::Status lost = held->Extend();
  EXPECT_TRUE(IsLockLost(lost)) << lost.ToString();
  EXPECT_EQ(lost.message(), std::string(RedisLock::kLost) + kKey);
  EXPECT_EQ(Value(kKey), other->token());
  EXPECT_FALSE(IsLockLost(platform::Status(platform::Code::kConflict, "stale row: x")));
  EXPECT_FALSE(IsLockLost(platform::Status::Ok()));
  std::this_thread::sleep_for(1100ms);
  EXPECT_FALSE(Value(kKey)) << "the other holder's expiry was not renewed by the lost Extend";
  // Expired with nobody holding it: Extend takes it again.
  EXPECT_TRUE(held->Extend().ok());
  EXPECT_EQ(Value(kKey), held->token());
}

// Without Redis, Lock fails naming the Redis error, and Unlock returns it.
TEST(OsvikRedisLockDownTest, UnreachableRedis) {
  platform::redis::Options o;
  o.port = 1;
  o.connect_timeout = 200ms;
  LockFactory f(cache::RedisPool::FromOptions(o), {1s, 2, 1ms});
  auto l = NewRedisLock(f, kKey);
  platform::Status st = l->Lock();
  EXPECT_EQ(st.code(), platform::Code::kConflict);
  EXPECT_NE(st.message().find("last error"), std::string::npos) << st.message();
  EXPECT_EQ(l->Unlock().code(), platform::Code::kIo);
  EXPECT_EQ(NewRedisLock(LockFactory(nullptr), kKey), nullptr);
}

}  // namespace
}  // namespace osvik::lock
