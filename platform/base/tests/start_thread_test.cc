// Starting a thread as a value: the thread runs the function it was given,
// moved in (a move-only capture works), and is joinable.
#include "platform/base/start_thread.h"

#include <gtest/gtest.h>

#include <memory>

namespace platform {
namespace {

TEST(StartThread, RunsTheFunctionOnANewThread) {
  auto value = std::make_unique<int>(41);
  int seen = 0;
  std::thread::id ran_on;
  auto t = StartThread([v = std::move(value), &seen, &ran_on] {
    seen = *v + 1;
    ran_on = std::this_thread::get_id();
  });
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  ASSERT_TRUE(t->joinable());
  t->join();
  EXPECT_EQ(seen, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace platform
