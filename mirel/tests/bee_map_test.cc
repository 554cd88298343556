#include "mirel/utils/bee_map.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace mirel {
namespace {

TEST(BeeMap, GetSet) {
  BeeMap<std::string, int> m;
  EXPECT_FALSE(m.Get("a").has_value());
  EXPECT_TRUE(m.Set("a", 1));
  EXPECT_TRUE(m.Set("a", 2));
  EXPECT_EQ(m.Get("a"), 2);
}

// Readers and writers at once; run under the thread sanitizer this catches
// an unguarded map.
TEST(BeeMap, ConcurrentReadersAndWriters) {
  BeeMap<int, int> m;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&m, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          m.Set(i, i * 2);
        } else if (auto v = m.Get(i)) {
          EXPECT_EQ(*v, i * 2);
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(m.Get(1999), 3998);
}

}  // namespace
}  // namespace mirel
