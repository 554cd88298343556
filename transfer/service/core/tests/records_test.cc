// The staged average and the JSON of the run-time records (no servers).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transfer/service/core/file_job.h"
#include "transfer/service/core/package_job.h"
#include "transfer/service/core/stage_avg.h"
#include "transfer/service/core/task.h"

namespace transfer::core {
namespace {

struct AvgCase {
  const char* name;
  int stage_cnt;
  std::vector<std::pair<uint64_t, int>> runs;  // (value, count)
  uint64_t want;
  size_t want_stages;
};

// Catches stages weighed as one sample, remainders rounded up, and a
// division by zero without samples.
TEST(CoreStageAvgTest, MeanWeighsEachStageAsItsSamples) {
  const AvgCase cases[] = {
      {"no samples", 1000, {}, 0, 0},
      {"one stage and a partial one", 1000, {{10, 1000}, {40, 500}}, 20, 1},
      {"remainder dropped", 3, {{1, 1}, {2, 1}}, 1, 0},
      {"stage mean truncated", 2, {{1, 1}, {2, 1}, {10, 1}}, 4, 1},  // stage (1+2)/2=1: (2*1+10)/3
      {"large values stay exact", 2, {{1ull << 60, 4}}, 1ull << 60, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StageAvg a;
    a.stage_cnt = c.stage_cnt;
    for (auto [v, n] : c.runs) {
      for (int i = 0; i < n; ++i) a.Input(v);
    }
    EXPECT_EQ(a.CalcAvg(), c.want);
    EXPECT_EQ(a.stage_values.size(), c.want_stages);
  }
}

// Catches keys other readers (the administration back ends read "Bitrate")
// do not find, and empty lists written as [] instead of null.
TEST(CoreTaskRecordTest, JsonKeysAndRoundTrip) {
  Task t;
  t.stage_bitrates.emplace();
  t.stage_bitrates->Input(5);
  t.bitrate = 5;
  t.max_bitrate = 9;
  t.min_bitrate = 3;
  t.rt_total_bytes = 100;
  t.rt_total_traffic = 120;
  auto j = TaskRecordJson(t);
  EXPECT_EQ(j.dump(), R"({"Bitrate":5,"Maxbitrate":9,"Minbitrate":3,"RTTotalBytes":100,"RTTotalTraffic":120,)"
                      R"("StageBitrates":{"StageCnt":1000,"StageValues":null,"Values":[5]}})");
  Task back;
  ASSERT_TRUE(DecodeTaskRecord(j.dump(), &back).ok());
  EXPECT_EQ(back.stage_bitrates->values, std::vector<uint64_t>{5});
  EXPECT_EQ(back.max_bitrate, 9u);
  EXPECT_EQ(back.rt_total_traffic, 120u);
  EXPECT_FALSE(DecodeTaskRecord("[1]", &back).ok());
  EXPECT_FALSE(DecodeTaskRecord(R"({"Bitrate":"x"})", &back).ok());
}

// Catches a file-job or package-job record that does not survive the
// cache, and a never-filled map read back as an empty one.
TEST(CoreJobRecordTest, FileAndPackageJobsRoundTrip) {
  FileJob f;
  f.segments = {{100, 100, 2}, {50, 10, 1}};
  f.rt_finished_size = 110;
  f.busy_times = 2;
  FileJob fb;
  ASSERT_TRUE(DecodeFileJobRecord(FileJobRecordJson(f).dump(), &fb).ok());
  ASSERT_EQ(fb.segments.size(), 2u);
  EXPECT_EQ(fb.segments[1].finished_size, 10u);
  EXPECT_EQ(fb.segments[0].state, 2);
  EXPECT_EQ(fb.busy_times, 2);
  EXPECT_EQ(FileJobRecordJson(FileJob{}).dump(), R"({"BusyTimes":0,"RTFinishedSize":0,"Segments":null})");

  PackageJob p;
  EXPECT_EQ(PackageJobRecordJson(p).dump(), R"({"FileJobs":null})");
  p.file_jobs.emplace();
  (*p.file_jobs)["f1"].finished_size = 7;
  PackageJob pb;
  ASSERT_TRUE(DecodePackageJobRecord(PackageJobRecordJson(p).dump(), &pb).ok());
  ASSERT_TRUE(pb.file_jobs.has_value());
  EXPECT_EQ(pb.FinishedSize(), 7u);
  ASSERT_TRUE(DecodePackageJobRecord(R"({"FileJobs":null})", &pb).ok());
  EXPECT_FALSE(pb.file_jobs.has_value());
  EXPECT_FALSE(DecodePackageJobRecord(R"({"FileJobs":[1]})", &pb).ok());
}

}  // namespace
}  // namespace transfer::core
