// The worker's queues: the capacity that makes producers wait, turns
// between the two kinds, and closing.
#include "bll/work_queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace bll {
namespace {

DeleteRequest deletion(int i) { return DeleteRequest{"task" + std::to_string(i), "company" + std::to_string(i)}; }

ExportRequest exportOf(const std::string& id) {
  PkgJobsExportRequest r;
  r.exporter = std::make_shared<bll::PkgJobsExportRepo>();
  r.exporter->export_task_id = id;
  return r;
}

std::string idOf(const WorkItem& item) {
  if (auto* d = std::get_if<DeleteRequest>(&item)) return d->task_id;
  return std::get<PkgJobsExportRequest>(std::get<ExportRequest>(item)).exporter->export_task_id;
}

// Catches: a queue that refuses or drops the 51st request instead of making
// its producer wait, and a producer that stays stuck after room is made.
TEST(WorkQueues, FiftyFirstProducerWaitsUntilOneIsTaken) {
  WorkQueues q;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(q.PushDelete(deletion(i)));
  EXPECT_TRUE(q.PushExport(exportOf("e")));  // the other queue has room
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_TRUE(q.PushDelete(deletion(50)));
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(pushed.load()) << "the 51st request went in while 50 were waiting";
  auto first = q.Take();  // the export: no room made for deletions
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<ExportRequest>(*first));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(pushed.load());
  auto second = q.Take();
  ASSERT_TRUE(second.has_value());
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(q.DeletionsQueued(), 50u);
}

// Catches: one queue starving the other while both hold requests.
TEST(WorkQueues, BothKindsTakeTurns) {
  WorkQueues q;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.PushDelete(deletion(i)));
  for (const char* id : {"e0", "e1", "e2", "e3"}) ASSERT_TRUE(q.PushExport(exportOf(id)));
  std::vector<std::string> order;
  for (int i = 0; i < 7; ++i) order.push_back(idOf(*q.Take()));
  EXPECT_EQ(order, (std::vector<std::string>{"e0", "task0", "e1", "task1", "e2", "task2", "e3"}));
}

// Catches: a closed queue that keeps a producer or the worker waiting, or
// loses the requests never taken.
TEST(WorkQueues, CloseReleasesEveryWaiter) {
  WorkQueues q(1);
  ASSERT_TRUE(q.PushDelete(deletion(0)));
  std::atomic<int> refused{0};
  std::thread producer([&] { refused += q.PushDelete(deletion(1)) ? 0 : 1; });
  WorkQueues empty;
  std::thread consumer([&] { EXPECT_FALSE(empty.Take().has_value()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  q.Close();
  empty.Close();
  producer.join();
  consumer.join();
  EXPECT_EQ(refused.load(), 1);
  EXPECT_FALSE(q.PushExport(exportOf("late")));
  EXPECT_FALSE(q.Take().has_value());
  auto left = q.TakeRemaining();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(idOf(left[0]), "task0");
}

}  // namespace
}  // namespace bll
