// The external scheduler's test fixture.
#include "node_schedule/tests/sched_fixture.h"

#include <nlohmann/json.hpp>

#include "testing/env.h"
#include "testing/redis_fixture.h"
#include "zone/models/tables.h"

namespace node_schedule::testing {

// Runs a scheduler on the test's own MariaDB and Redis databases and lets tests seed and read its
// rows and records directly. SetUp claims Redis and creates the tables; Build then opens separate
// connections to the same databases for the scheduler, so it finds what AddNode, AddBucket and
// SetNodeInfo wrote through the fixture's connections. Its log lines go to a recorder that Count
// searches, under a mutex because timers can log while a test is polling. sched() may be used only
// after Build.
platform::Status LineRecorder::Output(int, const osvik::log::Where&, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.emplace_back(text);
  return platform::Status::Ok();
}

std::vector<std::string> LineRecorder::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

size_t LineRecorder::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  // A line adds 1 however often it holds the text, so the result counts lines, not occurrences.
  for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

void NodeScheduleTest::SetUp() {
  MysqlDbTest::SetUp();
  if (HasFatalFailure()) return;
  auto opened = redis_db_.Open();
  ASSERT_TRUE(opened.ok()) << opened.ToString();
  ASSERT_TRUE(zone::models::SyncTables(db()).ok());
  auto made = db().Exec(
      "CREATE TABLE `bucket` (`seq` INT AUTO_INCREMENT PRIMARY KEY, `id` VARCHAR(64) NOT NULL, "
      "`enable` TINYINT NOT NULL, `forbidden` TINYINT NOT NULL)");
  ASSERT_TRUE(made.ok()) << made.status().ToString();
}

void NodeScheduleTest::TearDown() {
  // sched_ is null when SetUp failed or the test never called Build. The scheduler goes before
  // Redis and the test database are closed, since it works on both.
  if (sched_) sched_->Stop();
  sched_.reset();
  redis_db_.Close();
  MysqlDbTest::TearDown();
}

std::string NodeScheduleTest::Dsn() const {
  auto addr = testing_util::MysqlAddr();
  return testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + addr.host + ":" +
         std::to_string(addr.port) + ")/" + database() + "?charset=utf8mb4";
}

void NodeScheduleTest::Build(const std::function<void(Profile&, Options&)>& adjust) {
  Profile profile;
  profile.email_list_alert = "ops@example.com,dev@example.com";
  Options options;
  // The clock reads now_ at each call, so a test can step the scheduler's time after Build. The
  // lambda captures this, so the scheduler must not outlive the fixture.
  options.clock = [this] { return now_.load(); };
  // Running the task in place means an alert has been sent by the time TimerNodeAlertDo returns,
  // so tests count requests without waiting.
  options.spawn = [](std::function<void()> task) { task(); };
  options.start_timers = false;
  options.lock_retry = std::chrono::milliseconds(10);
  options.redis_db = redis_db_.index();
  if (adjust) adjust(profile, options);
  auto zone_db = platform::db::Db::Open(MysqlConfig());
  ASSERT_TRUE(zone_db.ok());
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(redis_db_.index()));
  ASSERT_TRUE(pool.ok());
  // Each Build starts a new recorder, so counts after a rebuild leave out earlier lines.
  lines_ = std::make_shared<LineRecorder>();
  auto log =
      std::make_shared<osvik::log::Logger>(osvik::log::kDebug, std::vector<std::shared_ptr<osvik::log::Muxer>>{lines_});
  sched_ = NodeSchedule::Create(profile, std::move(*zone_db), std::move(*pool), log, options);
}

void NodeScheduleTest::AddNode(const std::string& id, int rx, int tx, const std::string& create_at) {
  auto r = db().Exec(
      "INSERT INTO `node` (`id`, `password`, `addr`, `enable`, `forbidden`, `public_ip`, `priority`, "
      "`rx_bandwidth`, `tx_bandwidth`, `create_at`, `update_at`) VALUES (?, '', '10.0.0.1', 1, 0, '', 0, ?, ?, ?, ?)",
      id, rx, tx, create_at, create_at);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void NodeScheduleTest::AddBucket(const std::string& id, bool usable) {
  auto r = db().Exec("INSERT INTO `bucket` (`id`, `enable`, `forbidden`) VALUES (?, ?, 0)", id, usable ? 1 : 0);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void NodeScheduleTest::SetNodeInfo(const std::string& id, int64_t cache_kb, int64_t all_kb, int64_t at) {
  nlohmann::json j{{"cache_size", cache_kb}, {"all_size", all_kb}, {"update_at_4_cache", at},
                   {"update_at_4_task", at}, {"is_alerted", 0},    {"node_id", id}};
  ASSERT_TRUE(redis().Set("ns_ndi__" + id, j.dump()).ok());
}

std::optional<NodeInfo> NodeScheduleTest::GetNodeInfo(const std::string& id) {
  auto v = redis().Get("ns_ndi__" + id);
  if (!v.ok() || !*v) return std::nullopt;
  // Unparsable text gives a discarded value instead of an exception; it fails the is_object check
  // and reads as no record.
  auto j = nlohmann::json::parse(**v, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  NodeInfo info;
  info.cache_size = j.value("cache_size", 0);
  info.all_size = j.value("all_size", 0);
  info.update_at_4_cache = j.value("update_at_4_cache", 0);
  info.update_at_4_task = j.value("update_at_4_task", 0);
  info.is_alerted = j.value("is_alerted", 0);
  info.node_id = j.value("node_id", "");
  return info;
}

std::vector<std::pair<std::string, std::string>> NodeScheduleTest::Hash(const std::string& key) {
  auto all = redis().HGetAll(key);
  EXPECT_TRUE(all.ok());
  return all.ok() ? *all : std::vector<std::pair<std::string, std::string>>{};
}

}  // namespace node_schedule::testing
