#include "mirel/utils/object_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mirel {
namespace {

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Catches a wrong field order or byte order: time first, then machine,
// process and counter, all big-endian.
TEST(ObjectId, Layout) {
  uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  auto a = NewObjectIdBytes();
  auto b = NewObjectIdBytes();
  uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  uint32_t t = be(&a[0], 4);
  EXPECT_GE(t + 1, before);  // + 1: a counter wrap may move time on
  EXPECT_LE(t, after + 1);
  EXPECT_EQ(be(&a[4], 3), be(&b[4], 3)) << "machine id is per process";
  EXPECT_EQ(be(&a[7], 2), static_cast<uint32_t>(getpid()) & 0xFFFF);
  EXPECT_EQ((be(&a[9], 3) + 1) & 0xFFFFFF, be(&b[9], 3)) << "counter steps by one";
}

TEST(ObjectId, TextIs24LowerHexDigits) {
  std::string id = GetMongoObjectId();
  ASSERT_EQ(id.size(), 24u);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
}

// Catches a counter shared without a lock, or ids that go backwards when
// the counter wraps: across threads every id is new, and in the order of
// one thread each id is greater than the one before.
TEST(ObjectId, IncreasingAndUniqueAcrossThreads) {
  constexpr int kThreads = 4, kPer = 20000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&got, t] {
      for (int i = 0; i < kPer; ++i) got[t].push_back(GetMongoObjectId());
    });
  }
  for (auto& t : ts) t.join();
  std::set<std::string> all;
  for (const auto& v : got) {
    for (size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]);
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), size_t{kThreads * kPer});
}

TEST(Uuid, Version4Text) {
  std::string u = NewUUID();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[8], '-');
  EXPECT_EQ(u[14], '4');
  EXPECT_TRUE(u[19] == '8' || u[19] == '9' || u[19] == 'a' || u[19] == 'b') << u;
  EXPECT_NE(u, NewUUID());
}

}  // namespace
}  // namespace mirel
