// The count and age of the stored, unapplied task states, on a stepped clock.
#include "transfer/service/core/pending_reports.h"

#include <gtest/gtest.h>

namespace transfer::core {
namespace {

using namespace std::chrono_literals;

// Catches the age taken from the newest report or from a task that has
// been drained, counts that go negative or stay after a drain (the route
// would then refuse for ever), and reports of an unknown task counted.
TEST(PendingReportsTest, CountAndOldestAcrossTasks) {
  PendingReports::Clock::time_point now{};
  PendingReports p([&] { return now; });
  EXPECT_EQ(p.count(), 0u);
  EXPECT_EQ(p.OldestAge(), 0ms);
  p.Stored("a", 2);
  now += 100ms;
  p.Stored("b");
  now += 100ms;
  p.Stored("a");
  EXPECT_EQ(p.count(), 4u);
  EXPECT_EQ(p.OldestAge(), 200ms);  // a's first two
  p.Taken("a");
  EXPECT_EQ(p.OldestAge(), 200ms);
  p.Taken("a");
  EXPECT_EQ(p.OldestAge(), 100ms);  // b's now
  p.Taken("unknown");
  p.Drained("unknown");
  EXPECT_EQ(p.count(), 2u);
  p.Drained("b");
  EXPECT_EQ(p.count(), 1u);
  EXPECT_EQ(p.OldestAge(), 0ms);  // a's last, stored just now
  p.Taken("a");
  p.Taken("a");  // applied by another instance's report: no underflow
  EXPECT_EQ(p.count(), 0u);
  EXPECT_EQ(p.OldestAge(), 0ms);
}

}  // namespace
}  // namespace transfer::core
