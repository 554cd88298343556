// The export registry: cancelling by task id, and entries that outlive
// their export without keeping it alive.
#include "bll/export_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace bll {
namespace {

std::shared_ptr<bll::FileJobsExportRepo> exporter(const std::string& id) {
  auto e = std::make_shared<bll::FileJobsExportRepo>();
  e->export_task_id = id;
  return e;
}

// Catches: a cancel that misses the export or reaches another one, a freed
// export reached through its stale entry, and an entry that keeps its
// export alive.
TEST(ExportTaskStore, CancelReachesOnlyALiveRegisteredExport) {
  ExportTaskStore store;
  EXPECT_FALSE(store.Cancel("none"));
  auto a = exporter("a");
  auto b = exporter("b");
  store.Register(a);
  store.Register(b);
  EXPECT_EQ(store.Size(), 2u);
  EXPECT_TRUE(store.Cancel("a"));
  EXPECT_TRUE(a->cancel.load());
  EXPECT_FALSE(b->cancel.load());

  std::weak_ptr<bll::FileJobsExportRepo> gone = b;
  b.reset();
  EXPECT_TRUE(gone.expired()) << "the registry must not own the export";
  EXPECT_FALSE(store.Cancel("b"));

  store.Remove("a");
  store.Remove("a");
  EXPECT_FALSE(store.Cancel("a"));
  store.Remove("b");
  EXPECT_EQ(store.Size(), 0u);
}

// Catches: a cancel-all that misses a live export, counts a freed one, or
// touches a removed one.
TEST(ExportTaskStore, CancelAllReachesEveryLiveExport) {
  ExportTaskStore store;
  auto a = exporter("a");
  auto b = exporter("b");
  auto removed = exporter("removed");
  store.Register(a);
  store.Register(b);
  store.Register(removed);
  store.Remove("removed");
  {
    auto freed = exporter("freed");
    store.Register(freed);
  }
  EXPECT_EQ(store.CancelAll(), 2u);
  EXPECT_TRUE(a->cancel.load());
  EXPECT_TRUE(b->cancel.load());
  EXPECT_FALSE(removed->cancel.load());
}

// Catches: unguarded map access when request threads cancel while export
// tasks register and remove (run under the thread sanitizer).
TEST(ExportTaskStore, ConcurrentRegisterCancelRemove) {
  ExportTaskStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        auto e = exporter(std::to_string(t) + "-" + std::to_string(i));
        store.Register(e);
        store.Cancel(e->export_task_id);
        store.Cancel(std::to_string((t + 1) % 4) + "-" + std::to_string(i));
        store.Remove(e->export_task_id);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.Size(), 0u);
}

}  // namespace
}  // namespace bll
