// Unit tests of the hourly record's arithmetic: hour and minute boundaries,
// bit-rate figures and the row it closes into, and its JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transfer/service/log/task_hour.h"

namespace transfer::logs {
namespace {

constexpr int64_t kTen = 1700042400;  // a full hour, "10:00:00" below
constexpr int64_t At(int h, int m, int s = 0) { return kTen + (h - 10) * 3600 + m * 60 + s; }

struct Report {
  int64_t t;
  uint64_t bitrate;
  uint64_t traffic;  // the task's totals at the report
  uint64_t bytes;
};

struct HourCase {
  const char* name;
  int64_t start;
  std::vector<Report> reports;
  int64_t end;
  uint64_t end_traffic;
  uint64_t end_bytes;
  struct Row {
    int64_t start_at, finish_at;
    int period;
    uint64_t traffic, size, min, max, avg;
    std::string minutes;
  };
  std::vector<Row> rows;
};

std::vector<models::LogTaskHour> run(const HourCase& c) {
  TaskHour h = NewTaskHour(c.start, 0, 0);
  h.task.row.id = "t1";
  std::vector<models::LogTaskHour> rows;
  for (const Report& r : c.reports) {
    if (auto row = ApplyReport(h, r.t, r.bitrate, r.traffic, r.bytes)) rows.push_back(*row);
  }
  h.rt_total_traffic = c.end_traffic;
  h.rt_total_bytes = c.end_bytes;
  h.update_timestamp = c.end;
  rows.push_back(EndHour(h));
  return rows;
}

// Catches rows cut at the wrong boundary, a count that wraps below zero, an hour that does not count from
// the previous hour's last totals, minute means that mix minutes or keep
// zero samples, and extremes or means that count zero bit rates.
TEST(TaskHourTest, RowsPerClockHour) {
  const std::vector<HourCase> cases = {
      {"within one hour",
       At(10, 20),
       {{At(10, 30), 100, 10, 10}, {At(10, 30, 30), 300, 20, 20}, {At(10, 45), 50, 30, 30}},
       At(10, 50),
       40,
       35,
       {{At(10, 20), At(10, 50), 1800, 40, 35, 50, 300, 150, "[200,50]"}}},
      {"across an hour",
       At(10, 50),
       {{At(10, 55), 1000, 100, 90},
        {At(10, 59, 50), 3000, 200, 180},
        {At(11, 0, 10), 500, 260, 240},
        {At(11, 5), 700, 300, 280}},
       At(11, 10),
       400,
       370,
       {{At(10, 50), At(10, 59, 50), 590, 200, 180, 1000, 3000, 2000, "[1000,3000]"},
        {At(11, 0), At(11, 10), 600, 200, 190, 500, 700, 600, "[500,700]"}}},
      {"first report after the next hour",
       At(10, 50),
       {{At(11, 5), 800, 100, 100}},
       At(11, 6),
       120,
       110,
       {{At(10, 50), At(10, 50), 0, 0, 0, 0, 0, 0, ""}, {At(11, 0), At(11, 6), 360, 120, 110, 800, 800, 800, "[800]"}}},
      {"totals that go back",
       At(10, 50),
       {{At(10, 59), 100, 500, 400}, {At(11, 1), 100, 600, 500}},
       At(11, 2),
       300,
       200,
       {{At(10, 50), At(10, 59), 540, 500, 400, 100, 100, 100, "[100]"},
        {At(11, 0), At(11, 2), 120, 0, 0, 100, 100, 100, "[100]"}}},
      {"zero bit rates only",
       At(10, 0),
       {{At(10, 1), 0, 10, 10}, {At(10, 2), 0, 20, 20}},
       At(10, 3),
       30,
       30,
       {{At(10, 0), At(10, 3), 180, 30, 30, 0, 0, 0, ""}}},
  };
  for (const HourCase& c : cases) {
    const auto rows = run(c);
    ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& got = rows[i];
      const auto& want = c.rows[i];
      EXPECT_EQ(got.start_at, want.start_at) << c.name << " row " << i;
      EXPECT_EQ(got.finish_at, want.finish_at) << c.name << " row " << i;
      EXPECT_EQ(got.period, want.period) << c.name << " row " << i;
      EXPECT_EQ(got.traffic, want.traffic) << c.name << " row " << i;
      EXPECT_EQ(got.size, want.size) << c.name << " row " << i;
      EXPECT_EQ(got.min_bitrate, want.min) << c.name << " row " << i;
      EXPECT_EQ(got.max_bitrate, want.max) << c.name << " row " << i;
      EXPECT_EQ(got.avg_bitrate, want.avg) << c.name << " row " << i;
      EXPECT_EQ(got.minute_bitrate_str, want.minutes) << c.name << " row " << i;
      EXPECT_EQ(got.task_id, "t1") << c.name;
    }
  }
}

// Catches a record whose stored form loses a member or renames a key that
// other instances read.
TEST(TaskHourTest, JsonRoundTripKeepsEveryMember) {
  TaskHour h = NewTaskHour(At(10, 50), 7, 5);
  ASSERT_FALSE(ApplyReport(h, At(10, 51), 400, 70, 50));
  ASSERT_FALSE(ApplyReport(h, At(10, 52, 30), 600, 90, 60));
  ASSERT_TRUE(ApplyReport(h, At(11, 0, 1), 800, 100, 80));
  h.closed = true;
  const nlohmann::json j = TaskHourJson(h);
  for (const char* key : {"NextHour", "CrossHourCnt", "TrafficStart", "SizeStart", "RTTotalTraffic", "RTTotalBytes",
                          "Minbitrate", "Maxbitrate", "NextMinute", "BitratesForMinute", "MinuteBitrates",
                          "StageBitrates", "StartTimestamp", "UpdateTimestamp"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["StageBitrates"]["StageCnt"], kTaskHourStageCnt);
  TaskHour back;
  ASSERT_TRUE(DecodeTaskHour(j.dump(), &back).ok());
  EXPECT_EQ(TaskHourJson(back), j);
  EXPECT_EQ(back.cross_hour_cnt, 1);
  EXPECT_EQ(back.traffic_start, 90u);
  EXPECT_EQ(back.next_hour, At(12, 0));
  EXPECT_TRUE(back.closed);
  for (const char* bad : {"", "[]", "not json", R"({"NextHour":"x"})"}) {
    EXPECT_FALSE(DecodeTaskHour(bad, &back).ok()) << bad;
  }
}

}  // namespace
}  // namespace transfer::logs
