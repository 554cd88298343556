// The task layer's parts without a transfer: auth strings, admitted names,
// the bit-rate clamp, the report queue, the connection watcher, and the
// task manager's registry.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "kesto/kesto.h"
#include "node/service/task/auth_slot.h"
#include "node/service/task/bounded_queue.h"
#include "node/service/task/conn_monitor.h"
#include "node/service/task/kesto_calls.h"
#include "node/service/task/task.h"
#include "node/service/task/task_manage.h"
#include "node_test_util.h"

namespace node::service::task {
namespace {

using namespace std::chrono_literals;

// Polls pred for up to 10 s.
template <class Pred>
bool pollFor(const Pred& pred) {
  for (int i = 0; i < 10000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
  return pred();
}

std::string authOf(const std::string& name) {
  char out[41] = {};
  kesto_gen_auth(name.c_str(), out);
  return std::string(out, 41);  // with its zero byte
}

// Catches: a prefix, a longer text or a changed character accepted, and a
// trailing byte other than zero taken for the terminator.
TEST(AuthStringTest, OnlyTheExactStringPasses) {
  kesto_global_init();
  const std::string good = authOf("f-1");
  std::string wrong = good;
  wrong[7] = wrong[7] == 'a' ? 'b' : 'a';
  std::string junk = good;
  junk[40] = 'x';
  struct Case {
    const char* what;
    std::string data;
    int len;
    bool ok;
  } cases[] = {
      {"40 characters", good, 40, true},
      {"40 and a zero", good, 41, true},
      {"39 characters", good, 39, false},
      {"40 and another byte", junk, 41, false},
      {"one character changed", wrong, 40, false},
      {"another name's", authOf("f-2"), 40, false},
      {"empty", "", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(AuthStringMatches("f-1", c.data.data(), c.len), c.ok) << c.what;
}

// Catches: bad arguments reaching the library, and slots never given back.
TEST(AuthSlotTest, BadArgumentsAndSlotReuse) {
  kesto_global_init();
  auto slot = AuthSlot::Acquire({"f-1"}, "<Task(t)>");
  ASSERT_NE(slot, nullptr);
  KestoAuthorizeFn cb = slot->Callback();
  KestoHandle h = kesto_open(KESTO_ROLE_CLIENT, KESTO_BACKEND_UDP);
  ASSERT_NE(h, nullptr);
  const std::string data(200, 'a');
  EXPECT_EQ(cb(nullptr, data.data(), 40), kAuthBadParam);
  EXPECT_EQ(cb(h, nullptr, 40), kAuthBadParam);
  EXPECT_EQ(cb(h, data.data(), 0), kAuthBadParam);
  EXPECT_EQ(cb(h, data.data(), 129), kAuthBadParam);
  EXPECT_EQ(cb(h, data.data(), 40), kAuthRefused);  // the handle names nothing admitted
  kesto_close(h);

  std::vector<std::unique_ptr<AuthSlot>> all;
  while (auto s = AuthSlot::Acquire({}, "")) all.push_back(std::move(s));
  EXPECT_EQ(all.size(), kAuthSlots - 1);
  std::set<KestoAuthorizeFn> distinct{cb};
  for (const auto& s : all) distinct.insert(s->Callback());
  EXPECT_EQ(distinct.size(), kAuthSlots);
  all.pop_back();
  EXPECT_NE(AuthSlot::Acquire({}, ""), nullptr);
}

// Catches: names that would leave the task's directory, belong to another
// file, or lie outside the file admitted; and the expected sizes.
TEST(AdmittedSegmentsTest, OnlyWellFormedSegmentsOfTheFile) {
  transfer::msg::BaseTask b;
  b.file = nodetest::MakeFile(0, "abc");  // 10 segments numbered from 1, 38 MiB
  b.segments = std::vector<std::string>{"abc-1", "abc-10",  "abc-0", "abc-11", "../x",
                                        "abd-1", "abc-1-2", "abc-x", "abc-",   std::string(300, 'a') + "-1",
                                        "abc-3"};
  EXPECT_EQ(AdmittedSegments(b), (std::set<std::string>{"abc-1", "abc-10", "abc-3"}));
  EXPECT_EQ(ExpectedSegmentSize("abc-1", *b.file), 4ull << 20);
  EXPECT_EQ(ExpectedSegmentSize("abc-10", *b.file), 2ull << 20);
  EXPECT_EQ(ExpectedSegmentSize("abc-11", *b.file), 0u);
  b.segments.reset();
  EXPECT_TRUE(AdmittedSegments(b).empty());
}

// Catches: a cap of 2^31 or more wrapping into a small or negative value.
TEST(ClampBitrateTest, ClampsAtInt32Max) {
  struct Case {
    uint64_t in;
    int32_t out;
  } cases[] = {{0, 0},
               {1, 1},
               {INT32_MAX, INT32_MAX},
               {uint64_t(INT32_MAX) + 1, INT32_MAX},
               {(1ull << 32) + 800, INT32_MAX},
               {UINT64_MAX, INT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(ClampBitrate(c.in), c.out) << c.in;
}

// Catches: reordering, items lost at close, and a full queue that drops.
// Catches a report budget shorter than the transfer service's wait for a
// silent task (600 s): a zone outage within that wait would lose the
// segments' and the task's end reports.
TEST(TaskEnvTest, ReportsOutlastAZoneOutageUpToTheSilenceLimit) {
  const TaskEnv env;
  EXPECT_GE(env.report_retry_wait * env.report_attempts, std::chrono::seconds(600));
  EXPECT_LT(env.stopped_report_attempts, env.report_attempts);
}

TEST(BoundedQueueTest, OrderCapacityAndClose) {
  BoundedQueue<int> q(2);
  ASSERT_TRUE(q.Push(1));
  ASSERT_TRUE(q.Push(2));
  std::atomic<bool> third{false};
  std::thread producer([&] {
    third = q.Push(3);  // waits for room
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third.load());
  EXPECT_EQ(q.Pop(), 1);
  producer.join();
  EXPECT_TRUE(third.load());
  q.Close();
  EXPECT_FALSE(q.Push(4));
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), 3);
  EXPECT_EQ(q.Pop(), std::nullopt);
}

// Catches: a wake that arrives while a hook runs being lost, and a
// deadline that fires more than once or not at all.
TEST(ConnMonitorTest, WakesAreNotLostAndDeadlineFiresOnce) {
  std::atomic<int> wakes{0}, deadlines{0}, ticks{0};
  std::atomic<bool> second_sent{false};
  ConnMonitor::Hooks hooks;
  hooks.tick = [&] { ++ticks; };
  hooks.wake = [&] {
    if (++wakes > 1) return;
    while (!second_sent) std::this_thread::sleep_for(1ms);  // busy while the next wake comes
  };
  hooks.deadline = [&] { ++deadlines; };
  ConnMonitor m(20ms, hooks, ConnMonitor::Clock::now() + 60ms);
  m.Wake();
  // The second wake must come while the first hook runs, not before it.
  ASSERT_TRUE(pollFor([&] { return wakes.load() == 1; }));
  m.Wake();
  second_sent = true;
  ASSERT_TRUE(pollFor([&] { return wakes.load() == 2 && deadlines.load() == 1 && ticks.load() > 2; }));
  std::this_thread::sleep_for(100ms);  // room for a deadline that fires again
  m.Finish();
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(deadlines.load(), 1);
  EXPECT_GT(ticks.load(), 2);
  m.Finish();
}

std::shared_ptr<Task> makeTask(const std::string& id, TaskManage* mng) {
  transfer::msg::BaseTask b;
  b.task_id = id;
  b.file = nodetest::MakeFile(0);
  b.segments = std::vector<std::string>{b.file->id + "-1", b.file->id + "-1", b.file->id + "-2"};
  return std::make_shared<Task>(b, kOpUpload, mng, TaskEnv{});
}

// Catches: a duplicate id replacing the running task, the removal of a
// task dropping another task of the same id, and reports sent with nothing
// to report.
TEST(TaskManageTest, RegistryKeepsTheFirstAndRemovesOnlyItself) {
  std::atomic<int> reports{0};
  TaskManage mng([&](const std::vector<transfer::msg::TaskState>&) {
    ++reports;
    return transfer::Outcome<>();
  });
  auto a = makeTask("t1", &mng);
  auto b = makeTask("t1", &mng);
  ASSERT_TRUE(mng.AddTask(a).ok());
  auto dup = mng.AddTask(b);
  EXPECT_EQ(dup.code(), platform::Code::kConflict);
  EXPECT_EQ(dup.message(), "task t1 already exists");
  mng.DelTask("t1", b.get());
  EXPECT_EQ(mng.Size(), 1u);
  std::vector<std::string> seen;
  mng.WalkTasks([&](Task& t) { seen.push_back(t.Id()); });
  EXPECT_EQ(seen, std::vector<std::string>{"t1"});
  EXPECT_TRUE(mng.StopTask("nope").ok());
  mng.ReportServing();  // no segment is being served
  EXPECT_EQ(reports.load(), 0);
  EXPECT_TRUE(mng.Report({}).ok());
  EXPECT_EQ(reports.load(), 0);
  EXPECT_EQ(a->Segments().size(), 2u);  // a repeated id keeps one record
  EXPECT_EQ(a->String(), "<Task(t1 op:1 port:0 backend:0)>");
  mng.DelTask("t1", a.get());
  EXPECT_EQ(mng.Size(), 0u);
}

}  // namespace
}  // namespace node::service::task
