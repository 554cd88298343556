// Host figures read from fixture files in place of /proc and /etc.
#include "node/service/host/host_figures.h"

#include <gtest/gtest.h>

#include "node/service/zone/node_facts.h"
#include "testing/temp_dir.h"

namespace node::service {
namespace {

using testing_util::TempDir;

constexpr char kMeminfo[] =
    "MemTotal:        8048576 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    5000000 kB\n"
    "Buffers:          200000 kB\n"
    "Cached:          2000000 kB\n"
    "SwapCached:            0 kB\n"
    "Active(anon):     123456 kB\n";

// Catches: wrong lines summed, kB not scaled, the usage formula.
TEST(HostFiguresTest, MemInfoSumsFreeBuffersCached) {
  TempDir root;
  root.Write("proc/meminfo", kMeminfo);
  HostFigures host(root.path());
  auto mem = host.GetMemInfo();
  ASSERT_TRUE(mem.status.ok()) << mem.status.ToString();
  EXPECT_EQ(mem.info.total, 8048576ull * 1024);
  EXPECT_EQ(mem.info.free, (1000000ull + 200000 + 2000000) * 1024);
  EXPECT_EQ(MemUsage(mem), (8048576 - 3200000) * 100 / 8048576);
}

// Catches: a meminfo without "Buffers" reported as 100% memory use, and lines
// that do not fit the pattern being taken (a missing "kB", no blank).
TEST(HostFiguresTest, IncompleteMeminfoIsAnErrorAndNoUsage) {
  const char* cases[] = {
      "MemTotal:  1000 kB\nMemFree:  10 kB\nCached:  10 kB\n",
      "MemTotal:  1000 kB\nMemFree:  10 kB\nBuffers:  10\nCached:  10 kB\n",
      "MemTotal:  1000 kB\nMemFree:  10 kB\nBuffers:10 kB\nCached:  10 kB\n",
  };
  for (const char* text : cases) {
    TempDir root;
    root.Write("proc/meminfo", text);
    auto mem = HostFigures(root.path()).GetMemInfo();
    EXPECT_FALSE(mem.status.ok()) << text;
    EXPECT_EQ(mem.info.total, 1000u * 1024) << text;
    EXPECT_EQ(mem.info.free, 0u) << text;
    EXPECT_EQ(MemUsage(mem), 0) << text;
  }
  TempDir none;
  EXPECT_FALSE(HostFigures(none.path()).GetMemInfo().status.ok());
}

TEST(HostFiguresTest, MemUsageEdges) {
  struct Case {
    uint64_t total, free;
    int want;
  } cases[] = {{0, 0, 0}, {100, 100, 0}, {100, 0, 100}, {100, 150, 0}, {3, 1, 66}};
  for (const auto& c : cases) {
    HostFigures::MemResult m{{c.total, c.free}, platform::Status::Ok()};
    EXPECT_EQ(MemUsage(m), c.want) << c.total << " " << c.free;
  }
}

CpuStat stat(std::initializer_list<int64_t> seven, int at_ms) {
  CpuStat s;
  int i = 0;
  for (int64_t v : seven) s.counters[i++] = v;
  s.taken = std::chrono::steady_clock::time_point(std::chrono::milliseconds(at_ms));
  return s;
}

// Catches: samples taken in the wrong order, iowait counted as idle, a
// division by zero for equal totals, rounding instead of truncation.
TEST(HostFiguresTest, CpuUsageOfTwoSamples) {
  struct Case {
    CpuStat a, b;
    int64_t want;
  } cases[] = {
      {stat({10, 0, 10, 80, 0, 0, 0}, 0), stat({20, 0, 20, 160, 0, 0, 0}, 200), 20},
      {stat({20, 0, 20, 160, 0, 0, 0}, 200), stat({10, 0, 10, 80, 0, 0, 0}, 0), 20},  // given later first
      {stat({0, 0, 0, 100, 0, 0, 0}, 0), stat({0, 0, 0, 200, 50, 0, 0}, 200), 33},    // iowait is busy: 50/150
      {stat({5, 5, 5, 5, 5, 5, 5}, 0), stat({5, 5, 5, 5, 5, 5, 5}, 200), 0},          // equal totals
      {stat({0, 0, 0, 0, 0, 0, 0}, 0), stat({1, 0, 0, 2, 0, 0, 0}, 200), 33},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuUsage(c.a, c.b), c.want);
}

TEST(HostFiguresTest, CpuLineMustHaveSevenNumbers) {
  auto ok = ParseCpuLine("cpu  4705 356 584 3699 23 23 0 0 0 0");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->counters[0], 4705);
  EXPECT_EQ(ok->counters[6], 0);
  EXPECT_EQ(ok->counters[7], 0);  // steal is not read
  for (const char* bad : {"cpu0 1 2 3 4 5 6 7", "cpu 1 2 3 4 5 6", "intr 1 2 3 4 5 6 7", "cpu 1 2 x 4 5 6 7"}) {
    auto r = ParseCpuLine(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.status().message(), "CPU regexp didn't not match");
  }
}

// Catches: the two samples read from one moment, or the wait skipped.
TEST(HostFiguresTest, CpuUsageSamplesAroundTheWait) {
  TempDir root;
  root.Write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 1 1 1 1 1 1\n");
  std::chrono::milliseconds waited{0};
  HostFigures host(root.path(), [&](std::chrono::milliseconds d) {
    waited = d;
    root.Write("proc/stat", "cpu  150 0 150 900 0 0 0 0 0 0\n");
  });
  auto u = host.GetCpuUsage();
  ASSERT_TRUE(u.ok()) << u.status().ToString();
  EXPECT_EQ(*u, 50);
  EXPECT_EQ(waited, std::chrono::milliseconds(200));
  TempDir empty;
  EXPECT_FALSE(HostFigures(empty.path(), [](auto) {}).GetCpuUsage().ok());
}

// Catches: proc/version read although redhat-release exists, a text without
// a final line feed cached (it must be read again), line ends kept.
TEST(HostFiguresTest, OsTextFromReleaseFiles) {
  TempDir root;
  root.Write("proc/version", "Linux version 6.1.0 (gcc 12)\r\nsecond line\n");
  HostFigures host(root.path());
  EXPECT_EQ(host.GetOS(), "Linux version 6.1.0 (gcc 12)");

  TempDir rh;
  rh.Write("proc/version", "Linux version 6.1.0\n");
  rh.Write("etc/redhat-release", "Rocky Linux release 9.3 (Blue Onyx)");
  HostFigures rhHost(rh.path());
  EXPECT_EQ(rhHost.GetOS(), "");  // no line feed: empty, proc/version not tried
  rh.Write("etc/redhat-release", "Rocky Linux release 9.3 (Blue Onyx)\n");
  EXPECT_EQ(rhHost.GetOS(), "Rocky Linux release 9.3 (Blue Onyx)");
  rh.Write("etc/redhat-release", "changed\n");
  EXPECT_EQ(rhHost.GetOS(), "Rocky Linux release 9.3 (Blue Onyx)");  // kept once read

  TempDir none;
  EXPECT_EQ(HostFigures(none.path()).GetOS(), "");
}

}  // namespace
}  // namespace node::service
