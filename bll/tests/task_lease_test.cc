// Taking over the tasks of a dead instance, on real Redis: the running
// exports and company deletions of an instance whose lease lapsed are
// marked failed by the first live instance to look, exactly once, whatever
// address the dead one had; a live instance's tasks are left alone.
#include "bll/task_lease.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bll/background_requests.h"
#include "bll/tests/cache_fixture.h"
#include "mirel/utils/cache/redis.h"

namespace bll {
namespace {

using domain::models::DeleteCompanyState;
using domain::models::ExportState;
using infras::repos::TaskLeaseRepo;
using infras::repos::TaskRunsRepo;
using namespace std::chrono_literals;

// One instance of a back end: its runs stores and its lease.
struct Instance {
  Instance(const std::string& name, std::chrono::milliseconds ttl, TaskLeaseRepo* leases,
           infras::repos::ExportStateRepo* exports_at, infras::repos::DeleteCompanyStateRepo* deletions_at)
      : exports(infras::repos::kExportRunsPrefix, name),
        deletions(infras::repos::kDeletionRunsPrefix, name),
        lease(TaskLeaseParts{name, ttl, leases, &exports, &deletions, exports_at, deletions_at}) {}
  TaskRunsRepo exports;
  TaskRunsRepo deletions;
  TaskLease lease;
};

class TaskLeaseTest : public testing::CachePoolTest {
 protected:
  std::unique_ptr<Instance> instance(const std::string& name, std::chrono::milliseconds ttl) {
    return std::make_unique<Instance>(name, ttl, &leases_, &exports_, &deletions_);
  }
  void exportRunning(Instance& in, const std::string& id, const ExportState& state) {
    ASSERT_TRUE(in.exports.Claim(id).ok());
    ASSERT_TRUE(exports_.Update(ExportStateKey(id), state).ok());
  }
  void deletionRunning(Instance& in, const std::string& id, const DeleteCompanyState& state) {
    ASSERT_TRUE(in.deletions.Claim(id).ok());
    ASSERT_TRUE(deletions_.Update(id, state).ok());
  }
  std::string exportOf(const std::string& id) {
    auto s = exports_.Get(ExportStateKey(id));
    return s.ok() ? domain::models::StoredForm(*s).dump() : "none";
  }
  std::string deletionOf(const std::string& id) {
    auto s = deletions_.Get(id);
    return s.ok() ? domain::models::StoredForm(*s).dump() : "none";
  }
  static std::string dump(const ExportState& s) { return domain::models::StoredForm(s).dump(); }
  static std::string dump(const DeleteCompanyState& s) { return domain::models::StoredForm(s).dump(); }
  // Waits until `name`'s lease has lapsed.
  bool lapsed(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      auto conn = mirel::cache::Get();
      if (conn.ok()) {
        auto there = conn->Exists(TaskLeaseRepo::LeaseKey(name));
        if (there.ok() && !*there) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::vector<std::string> owners() {
    auto o = leases_.Owners();
    EXPECT_TRUE(o.ok());
    std::vector<std::string> v = o.value_or(std::vector<std::string>{});
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::vector<std::string> claimed(TaskRunsRepo& runs) {
    auto c = runs.Claimed();
    EXPECT_TRUE(c.ok());
    std::vector<std::string> v = c.value_or(std::vector<std::string>{});
    std::sort(v.begin(), v.end());
    return v;
  }

  TaskLeaseRepo leases_;
  infras::repos::ExportStateRepo exports_;
  infras::repos::DeleteCompanyStateRepo deletions_;
};

// Catches: a dead instance's running export or deletion left "running"
// because it never restarts on its address; a task taken over twice (two
// instances noticing at once), an ended, failed or live instance's task
// marked; the progress reset; the dead one left among the owners, or its
// tasks left in its heir's runs once marked.
TEST_F(TaskLeaseTest, TheFirstToNoticeMarksADeadInstancesTasksOnce) {
  auto dead = instance("admin@host1/:8080", 300ms);
  auto heir = instance("admin@host2/:9090", 60s);
  auto other = instance("company@host2/:9091", 60s);
  dead->lease.Renew();
  heir->lease.Renew();
  other->lease.Renew();
  exportRunning(*dead, "e1", ExportState{1, 40, "", 0, ""});
  exportRunning(*dead, "e2", ExportState{2, 100, "assets/transfer_report/e2.xlsx", 0, ""});
  exportRunning(*dead, "e3", ExportState{1, 7, "", 100, ""});
  ASSERT_TRUE(dead->exports.Claim("e4").ok());  // queued, never opened: no record
  deletionRunning(*dead, "d1", DeleteCompanyState{1, 30, 0, ""});
  deletionRunning(*dead, "d2", DeleteCompanyState{2, 100, 0, ""});
  exportRunning(*heir, "h1", ExportState{1, 10, "", 0, ""});

  // Alive: nothing is taken over.
  EXPECT_EQ(heir->lease.TakeOverDead(), 0u);
  EXPECT_EQ(exportOf("e1"), dump(ExportState{1, 40, "", 0, ""}));

  ASSERT_TRUE(lapsed("admin@host1/:8080"));
  std::atomic<size_t> marked{0};
  std::thread a([&] { marked += heir->lease.TakeOverDead(); });
  std::thread b([&] { marked += other->lease.TakeOverDead(); });
  a.join();
  b.join();
  EXPECT_EQ(marked.load(), 2u);
  EXPECT_EQ(exportOf("e1"), dump(ExportState{1, 40, "", 100, ""}));
  EXPECT_EQ(exportOf("e2"), dump(ExportState{2, 100, "assets/transfer_report/e2.xlsx", 0, ""}));
  EXPECT_EQ(exportOf("e3"), dump(ExportState{1, 7, "", 100, ""}));
  EXPECT_EQ(exportOf("e4"), "none") << "no record is made up";
  EXPECT_EQ(deletionOf("d1"), dump(DeleteCompanyState{1, 30, 100, ""}));
  EXPECT_EQ(deletionOf("d2"), dump(DeleteCompanyState{2, 100, 0, ""}));
  EXPECT_EQ(exportOf("h1"), dump(ExportState{1, 10, "", 0, ""}));
  EXPECT_EQ(owners(), (std::vector<std::string>{"admin@host2/:9090", "company@host2/:9091"}));
  EXPECT_TRUE(claimed(dead->exports).empty());
  EXPECT_TRUE(claimed(dead->deletions).empty());
  EXPECT_EQ(claimed(heir->exports), std::vector<std::string>{"h1"});
  EXPECT_TRUE(claimed(heir->deletions).empty());
  EXPECT_TRUE(claimed(other->exports).empty());
  // Nothing more to take over.
  EXPECT_EQ(heir->lease.TakeOverDead() + other->lease.TakeOverDead(), 0u);
}

// Catches: an instance whose lease lapsed while it still ran (Redis out of
// reach) not entering itself and its running tasks again, so that its
// later death leaves them running for good.
TEST_F(TaskLeaseTest, ALapsedLiveInstanceEntersItsTasksAgain) {
  auto slow = instance("admin@host1/:8080", 300ms);
  auto heir = instance("admin@host2/:9090", 60s);
  slow->lease.Renew();
  heir->lease.Renew();
  exportRunning(*slow, "e1", ExportState{1, 40, "", 0, ""});
  deletionRunning(*slow, "d1", DeleteCompanyState{1, 30, 0, ""});
  ASSERT_TRUE(lapsed("admin@host1/:8080"));
  EXPECT_EQ(heir->lease.TakeOverDead(), 2u);
  slow->lease.Renew();
  EXPECT_EQ(owners(), (std::vector<std::string>{"admin@host1/:8080", "admin@host2/:9090"}));
  EXPECT_EQ(claimed(slow->exports), std::vector<std::string>{"e1"});
  EXPECT_EQ(claimed(slow->deletions), std::vector<std::string>{"d1"});
  EXPECT_TRUE(claimed(heir->exports).empty());
}

// Catches: a lease its thread does not keep alive (the instance taken for
// dead while it runs), and an orderly stop with nothing running that
// leaves the lease to lapse (or the owner entry behind), or a stop with
// tasks still running that ends the lease (nobody would take them over).
TEST_F(TaskLeaseTest, TheThreadRenewsAndAStopEndsOrLeavesTheLease) {
  auto kept = instance("admin@host1/:8080", 900ms);
  auto heir = instance("admin@host2/:9090", 60s);
  heir->lease.Renew();
  ASSERT_TRUE(kept->lease.Start().ok());
  EXPECT_FALSE(kept->lease.Start().ok());
  exportRunning(*kept, "e1", ExportState{1, 40, "", 0, ""});
  std::this_thread::sleep_for(2s);  // more than twice the time to live
  EXPECT_EQ(heir->lease.TakeOverDead(), 0u);
  EXPECT_EQ(exportOf("e1"), dump(ExportState{1, 40, "", 0, ""}));

  kept->lease.Stop(false);  // e1 still runs: left to lapse
  ASSERT_TRUE(lapsed("admin@host1/:8080"));
  EXPECT_EQ(heir->lease.TakeOverDead(), 1u);

  auto clean = instance("admin@host3/:8080", 60s);
  ASSERT_TRUE(clean->lease.Start().ok());
  clean->lease.Stop(true);
  EXPECT_EQ(owners(), std::vector<std::string>{"admin@host2/:9090"});
  auto conn = mirel::cache::Get();
  ASSERT_TRUE(conn.ok());
  EXPECT_FALSE(conn->Exists(TaskLeaseRepo::LeaseKey("admin@host3/:8080")).value_or(true));
}

}  // namespace
}  // namespace bll
