// The external scheduler in-process on this test's MariaDB database (the
// zone's node table and a bucket table) and a claimed Redis database, with
// a clock the test steps, lines of its logger kept for the test, alert
// sends run inline and its timers off unless a test starts them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node_schedule/node_schedule.h"
#include "testing/db_fixture.h"
#include "zone/tests/zone_harness.h"

namespace node_schedule::testing {

// Keeps every line it is given.
class LineRecorder : public osvik::log::Muxer {
 public:
  platform::Status Output(int level, const osvik::log::Where&, std::string_view text) override;
  std::vector<std::string> Lines() const;
  // Lines holding `text`.
  size_t Count(const std::string& text) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class NodeScheduleTest : public testing_util::MysqlDbTest {
 protected:
  static constexpr int64_t kT0 = 1800000000;

  void SetUp() override;
  void TearDown() override;

  // The scheduler over the test's servers; `adjust` may change the profile
  // and options first.
  void Build(const std::function<void(Profile&, Options&)>& adjust = {});

  // A node row (enable 1, forbidden 0) created at `create_at` (UTC text).
  void AddNode(const std::string& id, int rx, int tx, const std::string& create_at);
  void AddBucket(const std::string& id, bool usable = true);
  // The scheduler's cache record of a node, as a keepalive leaves it.
  void SetNodeInfo(const std::string& id, int64_t cache_kb, int64_t all_kb, int64_t at);
  std::optional<NodeInfo> GetNodeInfo(const std::string& id);
  // Every field of a hash of the scheduler's Redis.
  std::vector<std::pair<std::string, std::string>> Hash(const std::string& key);

  // "user:password@tcp(host:port)/database" of this test's database.
  std::string Dsn() const;

  platform::redis::Pool& redis() { return redis_db_.pool(); }
  NodeSchedule& sched() { return *sched_; }

  std::atomic<int64_t> now_{kT0};
  zone::testing::TestRedisDb redis_db_;
  std::shared_ptr<LineRecorder> lines_;
  std::shared_ptr<NodeSchedule> sched_;
};

}  // namespace node_schedule::testing
