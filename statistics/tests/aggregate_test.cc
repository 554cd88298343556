// Aggregation on a slice worker's maps and their merge into the pass:
// activity bitmaps, size classes, bit-rate extremes, names and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mirel/utils/datetime.h"
#include "statistics/biz_hour/aggregate.h"
#include "statistics/biz_hour/figures.h"

namespace statistics::biz_hour {
namespace {

const int64_t kHour = *mirel::ParseDateTime("2020-03-05 10:00:00");

std::string at(const char* hhmmss) { return std::string("2020-03-05 ") + hhmmss; }

// user_id,user_name,project_id,project_name, operation,allocated_bitrate,
// max_bitrate,min_bitrate,average_bitrate, peer_ip,traffic,period,size,
// root_user_id,root_user_name, start_at,finish_at
mirel::db::TextRow taskHour(const std::string& op, const std::string& start, const std::string& finish,
                            const std::string& max = "0", const std::string& min = "0",
                            const std::string& traffic = "0", const std::string& size = "0",
                            const std::string& user = "u1", const std::string& root = "r1",
                            const std::string& user_name = "U1") {
  return {user, user_name, "p1", "P1", op, "0", max, min, "0", "", traffic, "0", size, root, "R1", start, finish};
}

// Catches marks counted from minutes and seconds alone (a row begun in an
// earlier hour, or a row begun earlier in this hour than its hour's
// start), an unmarked first second, the finish second marked, and a row
// whose start lies after its finish marking anything.
TEST(ActivityTest, MarksFromFullTimestamps) {
  struct Case {
    const char* name;
    std::string start, finish;
    int64_t count;
    int first, last;  // first and last marked second, -1 when none
  };
  const std::vector<Case> cases = {
      {"same second", at("10:15:00"), at("10:15:00"), 0, -1, -1},
      {"one second", at("10:15:00"), at("10:15:01"), 1, 900, 900},
      {"from the previous hour", "2020-03-05 09:58:30", at("10:00:20"), 20, 0, 19},
      {"begun an hour earlier at a later minute", "2020-03-05 09:05:00", at("10:08:00"), 480, 0, 479},
      {"whole hour", at("10:00:00"), "2020-03-05 11:00:00", 3600, 0, 3599},
      {"finish past the hour", at("10:59:50"), "2020-03-05 11:00:30", 10, 3590, 3599},
      {"start after finish", at("10:30:00"), at("10:20:00"), 0, -1, -1},
      {"unreadable finish", at("10:30:00"), "", 0, -1, -1},
      {"unreadable start", "x", at("10:00:05"), 5, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityBitmap b;
    b.MarkRow(kHour, c.start, c.finish);
    EXPECT_EQ(b.Count(), c.count);
    if (c.first >= 0) {
      EXPECT_TRUE(b.Test(c.first));
      EXPECT_TRUE(b.Test(c.last));
      if (c.first > 0) {
        EXPECT_FALSE(b.Test(c.first - 1));
      }
      if (c.last < 3599) {
        EXPECT_FALSE(b.Test(c.last + 1));
      }
    }
  }
}

// Catches overlapping transfers counted twice: 10:00:00-10:00:10 and
// 10:00:05-10:00:20 of one user are 20 seconds, not 25, also when the two
// rows were read by different slices.
TEST(ActivityTest, OverlapsCountOnce) {
  SliceAggregate a(kHour), b(kHour);
  a.AddLogTaskHour(taskHour("1", at("10:00:00"), at("10:00:10")));
  b.AddLogTaskHour(taskHour("1", at("10:00:05"), at("10:00:20")));
  HourAccumulator acc;
  a.MergeInto(acc);
  b.MergeInto(acc);
  EXPECT_EQ(acc.root().at("r1").PeriodStrUp.Count(), 20);
  EXPECT_EQ(acc.root().at("r1").PeriodStrDown.Count(), 0);
}

// Catches a limit on the wrong side of its bucket: exactly 10 MiB is s2,
// exactly 10 GiB is s9, one byte less stays below.
TEST(FiguresTest, SizeClasses) {
  constexpr int64_t MiB = int64_t{1} << 20, GiB = int64_t{1} << 30;
  const std::vector<std::pair<int64_t, int>> cases = {
      {0, 0},         {-5, 0},        {10 * MiB - 1, 0}, {10 * MiB, 1},    {100 * MiB - 1, 1},
      {100 * MiB, 2}, {200 * MiB, 3}, {500 * MiB, 4},    {1 * GiB - 1, 4}, {1 * GiB, 5},
      {2 * GiB, 6},   {5 * GiB, 7},   {10 * GiB - 1, 7}, {10 * GiB, 8},    {1000 * GiB, 8}};
  for (auto [size, bucket] : cases) EXPECT_EQ(SizeBucket(size), bucket) << size;
}

// The row rules as a table of small fixtures; each row of a case goes to a
// slice of its own, so the merge is exercised too.
TEST(AggregateTest, RowRules) {
  constexpr int64_t MiB = int64_t{1} << 20, GiB = int64_t{1} << 30;
  struct Case {
    const char* name;
    std::vector<mirel::db::TextRow> task_hour, file, package, task;
    BeanDataByRootUserHour want;
    bool root_entry = true;
  };
  auto bean = [](auto f) {
    BeanDataByRootUserHour b;
    f(b);
    return b;
  };
  // log_file: user_id,user_name,project_id,project_name,operation, state,size,root_user_id,root_user_name,finish_size
  auto file = [](const std::string& op, int64_t size, int64_t finish) {
    return mirel::db::TextRow{
        "u1", "U1", "p1", "P1", op, "2", std::to_string(size), "r1", "R1", std::to_string(finish)};
  };
  // log_package: root_user_id,root_user_name,project_id,project_name,user_id,user_name, operation
  auto package = [](const std::string& op) { return mirel::db::TextRow{"r1", "R1", "p1", "P1", "u1", "U1", op}; };
  // log_task: user_id,user_name,project_id,project_name, operation,size, root_user_id,root_user_name
  auto task = [](const std::string& op) { return mirel::db::TextRow{"u1", "U1", "p1", "P1", op, "9", "r1", "R1"}; };
  const std::vector<Case> cases = {
      {"minima 0, 800, 500 in different slices give 500",
       {taskHour("1", at("10:01:00"), at("10:01:00"), "900", "0"),
        taskHour("1", at("10:21:00"), at("10:21:00"), "1000", "800"),
        taskHour("1", at("10:41:00"), at("10:41:00"), "700", "500")},
       {},
       {},
       {},
       bean([](auto& b) {
         b.MaxBitrateUp = 1000;
         b.MinBitrateUp = 500;
       })},
      {"only zero minima keep 0, the maximum still counts",
       {taskHour("2", at("10:01:00"), at("10:01:00"), "300", "0")},
       {},
       {},
       {},
       bean([](auto& b) { b.MaxBitrateDown = 300; })},
      {"upload traffic and size, download traffic only",
       {taskHour("1", at("10:00:00"), at("10:00:00"), "0", "0", "100", "70"),
        taskHour("2", at("10:00:00"), at("10:00:00"), "0", "0", "40", "30")},
       {},
       {},
       {},
       bean([](auto& b) {
         b.TrafficUp = 100;
         b.TrafficDown = 40;
         b.Size = 70;
       })},
      {"a cell that is not a number counts 0",
       {taskHour("1", at("10:00:00"), at("10:00:00"), "0", "0", "12x", "5")},
       {},
       {},
       {},
       bean([](auto& b) { b.Size = 5; })},
      {"operation 3 creates no entry",
       {taskHour("3", at("10:00:00"), at("10:00:09"), "5", "5", "5", "5")},
       {},
       {},
       {},
       {},
       false},
      {"file classes and counts; 4 lowers size, maybe below 0",
       {},
       {file("1", 10 * MiB, 0), file("1", 10 * GiB, 0), file("1", 1, 0), file("2", 1, 0), file("4", 0, 1000),
        file("5", 0, 0)},
       {},
       {},
       bean([](auto& b) {
         b.FileCntUpS[0] = 1;
         b.FileCntUpS[1] = 1;
         b.FileCntUpS[8] = 1;
         b.FileCntUp = 3;
         b.FileCntDown = 1;
         b.Size = -1000;
       })},
      {"packages and tasks by operation",
       {},
       {},
       {package("1"), package("2"), package("2"), package("7")},
       {task("1"), task("2"), task("0")},
       bean([](auto& b) {
         b.PackageCntUp = 1;
         b.PackageCntDown = 2;
         b.TaskCntUp = 1;
         b.TaskCntDown = 1;
       })},
  };
  auto figuresOf = [](const BeanDataByRootUserHour& b) {
    std::vector<int64_t> v{
        b.TrafficUp,      b.TrafficDown, b.MaxBitrateUp, b.MaxBitrateDown,      b.MinBitrateUp,
        b.MinBitrateDown, b.FileCntUp,   b.FileCntDown,  b.PackageCntUp,        b.PackageCntDown,
        b.TaskCntUp,      b.TaskCntDown, b.Size,         b.PeriodStrUp.Count(), b.PeriodStrDown.Count()};
    v.insert(v.end(), b.FileCntUpS.begin(), b.FileCntUpS.end());
    return v;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HourAccumulator acc;
    auto each = [&](const std::vector<mirel::db::TextRow>& rows,
                    void (SliceAggregate::*add)(const mirel::db::TextRow&)) {
      for (const auto& r : rows) {
        SliceAggregate local(kHour);
        (local.*add)(r);
        local.MergeInto(acc);
      }
    };
    each(c.task_hour, &SliceAggregate::AddLogTaskHour);
    each(c.file, &SliceAggregate::AddLogFile);
    each(c.package, &SliceAggregate::AddLogPackage);
    each(c.task, &SliceAggregate::AddLogTask);
    ASSERT_EQ(acc.root().count("r1"), c.root_entry ? 1u : 0u);
    ASSERT_EQ(acc.project().count(ProjectUserKey{"p1", "u1"}), c.root_entry ? 1u : 0u);
    EXPECT_EQ(acc.RootUserName("r1").value_or("?"), "R1");  // names are kept even without an entry
    if (!c.root_entry) continue;
    EXPECT_EQ(figuresOf(acc.root().at("r1")), figuresOf(c.want));
    EXPECT_EQ(figuresOf(acc.project().at(ProjectUserKey{"p1", "u1"})), figuresOf(c.want));
  }
}

// Catches rows without a root user dropped instead of kept under the empty
// id, and a name that is not the last one seen in a slice.
TEST(AggregateTest, EmptyRootAndLastNames) {
  SliceAggregate local(kHour);
  local.AddLogTaskHour(taskHour("1", at("10:00:00"), at("10:00:01"), "0", "0", "5", "0", "u1", "", "old"));
  local.AddLogTaskHour(taskHour("1", at("10:00:00"), at("10:00:01"), "0", "0", "6", "0", "u1", "", "new"));
  HourAccumulator acc;
  local.MergeInto(acc);
  ASSERT_EQ(acc.root().count(""), 1u);
  EXPECT_EQ(acc.root().at("").TrafficUp, 11);
  EXPECT_EQ(acc.UserName("u1").value_or(""), "new");
}

// Catches a merge whose result depends on the order the six slices merge
// in: random rows over slices, merged in every rotation and in reverse,
// give one result.
TEST(AggregateTest, MergeOrderDoesNotMatter) {
  std::mt19937 rng(12345);
  std::vector<SliceAggregate> slices(6, SliceAggregate(kHour));
  for (int i = 0; i < 600; ++i) {
    int slice = i % 6;
    int sec = slice * 600 + static_cast<int>(rng() % 600);
    auto t = [&](int s) { return mirel::FormatDateTime(kHour + s); };
    std::string user = "u" + std::to_string(rng() % 4);
    slices[slice].AddLogTaskHour(taskHour(std::to_string(1 + rng() % 2), t(sec - static_cast<int>(rng() % 900)), t(sec),
                                          std::to_string(rng() % 1000), std::to_string(rng() % 3 * 100),
                                          std::to_string(rng() % 10000), std::to_string(rng() % 10000), user,
                                          "r" + std::to_string(rng() % 2)));
  }
  auto merged = [&](std::vector<int> order) {
    HourAccumulator acc;
    for (int i : order) slices[i].MergeInto(acc);
    std::vector<std::string> out;
    for (const auto& [k, b] : acc.project()) {
      out.push_back(k.project_id + "/" + k.user_id + ":" + std::to_string(b.TrafficUp) + "," +
                    std::to_string(b.TrafficDown) + "," + std::to_string(b.MaxBitrateUp) + "," +
                    std::to_string(b.MinBitrateUp) + "," + std::to_string(b.MinBitrateDown) + "," +
                    std::to_string(b.Size) + "," + std::to_string(b.PeriodStrUp.Count()) + "," +
                    std::to_string(b.PeriodStrDown.Count()));
    }
    for (const auto& [k, b] : acc.root()) {
      out.push_back(k + ":" + std::to_string(b.TrafficUp) + "," + std::to_string(b.PeriodStrUp.Count()) + "," +
                    std::to_string(b.MinBitrateUp));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto first = merged({0, 1, 2, 3, 4, 5});
  EXPECT_EQ(merged({5, 4, 3, 2, 1, 0}), first);
  EXPECT_EQ(merged({3, 0, 5, 1, 4, 2}), first);
  EXPECT_EQ(merged({2, 3, 4, 5, 0, 1}), first);

  // The six merging at once, as the workers of a phase do.
  HourAccumulator acc;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back([&, i] { slices[i].MergeInto(acc); });
  for (auto& t : threads) t.join();
  HourAccumulator serial;
  for (auto& s : slices) s.MergeInto(serial);
  ASSERT_EQ(acc.project().size(), serial.project().size());
  for (const auto& [k, b] : serial.project()) {
    EXPECT_EQ(acc.project().at(k).TrafficUp, b.TrafficUp);
    EXPECT_EQ(acc.project().at(k).PeriodStrUp.Count(), b.PeriodStrUp.Count());
    EXPECT_EQ(acc.project().at(k).MinBitrateUp, b.MinBitrateUp);
  }
}

}  // namespace
}  // namespace statistics::biz_hour
