// Segmenting: every size band of the default unpacker at its boundaries, and
// the ids that name packages, files and segments.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "transfer/models/unpack.h"

namespace transfer::models {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

// n segments of `size`, then the listed tail.
std::vector<uint64_t> segs(size_t n, uint64_t size, std::vector<uint64_t> tail = {}) {
  std::vector<uint64_t> v(n, size);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// A segment list that is off by one at a band boundary sends a wrong byte
// range for a segment, or leaves the end of a file untransferred.
TEST(Unpacker, GenerateSegmentsAcrossEveryBand) {
  const ClassicUnpacker custom(10, 3, 12);   // small numbers, capped
  const ClassicUnpacker uncapped(10, 3, 0);  // no largest segment
  struct Case {
    const char* name;
    const ClassicUnpacker& u;
    uint64_t size;
    std::vector<uint64_t> want;
  } cases[] = {
      {"empty file", DefaultUnpacker(), 0, {}},
      {"one byte", DefaultUnpacker(), 1, {1}},
      {"one full step", DefaultUnpacker(), 50 * kMiB, {50 * kMiB}},
      {"step plus one", DefaultUnpacker(), 50 * kMiB + 1, {50 * kMiB, 1}},
      {"120 MiB", DefaultUnpacker(), 120 * kMiB, {50 * kMiB, 50 * kMiB, 20 * kMiB}},
      {"band 1 top", DefaultUnpacker(), 1310720000, segs(25, 52428800)},
      {"band 2 bottom", DefaultUnpacker(), 1310720001, segs(24, 52428800, {52428801})},
      {"10 GiB", DefaultUnpacker(), 10 * kGiB, segs(24, 429496729, {429496744})},
      {"25 x 2 GiB", DefaultUnpacker(), 53687091200, segs(25, 2 * kGiB)},
      {"band 2 top", DefaultUnpacker(), 53687091224, segs(24, 2 * kGiB, {2 * kGiB + 24})},
      {"band 3 bottom", DefaultUnpacker(), 53687091225, segs(25, 2 * kGiB, {25})},
      {"100 GiB", DefaultUnpacker(), 100 * kGiB, segs(50, 2 * kGiB)},
      {"custom band 1 top", custom, 30, {10, 10, 10}},
      {"custom band 2", custom, 31, {10, 10, 11}},
      {"custom band 2 top", custom, 38, {12, 12, 14}},
      {"custom band 3 bottom", custom, 39, {12, 12, 12, 3}},
      {"uncapped large", uncapped, 1000, {333, 333, 334}},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> got = c.u.GenerateSegments("f", c.size);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(c.u.SegmentCount(c.size), got.size()) << c.name;
    uint64_t sum = 0;
    for (uint64_t s : got) sum += s;
    EXPECT_EQ(sum, c.size) << c.name;
  }
}

// A multiplication that overflows must not push a small file into the
// large-file bands.
TEST(Unpacker, HugeLimitsDoNotOverflow) {
  const ClassicUnpacker u(UINT64_MAX / 2, 4, 0);
  EXPECT_EQ(u.GenerateSegments("f", 5), (std::vector<uint64_t>{5}));
}

// A declared size is the client's word: one that needs more segments than a
// file job records must be refused before anything is cut (the cutting of
// 2^64 bytes into 2 GiB segments alone would take 64 GiB of memory).
TEST(Unpacker, SizesBeyondTheSegmentLimitAreNotCut) {
  const uint64_t limit = ClassicUnpacker::kMaxSegments;
  const ClassicUnpacker fine(1, UINT32_MAX, 0);  // a project asking for 1-byte segments
  struct Case {
    const char* name;
    const ClassicUnpacker& u;
    uint64_t size;
    uint64_t count;
  } cases[] = {
      {"at the limit", DefaultUnpacker(), limit * 2 * kGiB, limit},
      {"one byte past", DefaultUnpacker(), limit * 2 * kGiB + 1, limit + 1},
      {"largest size", DefaultUnpacker(), UINT64_MAX, UINT64_MAX / (2 * kGiB) + 1},
      {"fine layout", fine, uint64_t{1} << 40, UINT32_MAX},
      {"fine layout, small", fine, limit, limit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.u.SegmentCount(c.size), c.count) << c.name;
    auto got = c.u.GenerateSegments("f", c.size);
    EXPECT_EQ(got.size(), c.count <= limit ? c.count : 0u) << c.name;
  }
}

TEST(Unpacker, SegmentIds) {
  const ClassicUnpacker& u = DefaultUnpacker();
  EXPECT_EQ(u.GenerateSegmentId("abc", 0), "abc-1");
  EXPECT_EQ(u.GenerateSegmentId("abc", 9), "abc-10");
  struct Case {
    const char* id;
    bool ok;
    int index;
  } cases[] = {
      {"abc-1", true, 0},   {"abc-0", true, -1},           {"abc-10", true, 9}, {"abc-+3", true, 2},
      {"abc", false, 0},    {"a-b-1", false, 0},           {"abc-x", false, 0}, {"abc-", false, 0},
      {"abc-1x", false, 0}, {"abc-99999999999", false, 0},
  };
  for (const auto& c : cases) {
    auto r = u.SegmentIndex(c.id);
    ASSERT_EQ(r.ok(), c.ok) << c.id;
    if (c.ok) {
      EXPECT_EQ(*r, c.index) << c.id;
    } else {
      EXPECT_EQ(r.status().message(), std::string("Invalid seg id: ") + c.id);
    }
  }
  // Round trip for every index of a large file.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(*u.SegmentIndex(u.GenerateSegmentId("f", i)), i);
}

TEST(Unpacker, FileIdLimitAndValidity) {
  const ClassicUnpacker& u = DefaultUnpacker();
  EXPECT_TRUE(u.GenerateFileId("p", 19999).ok());
  auto over = u.GenerateFileId("p", 20000);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.status().message(), "too many files");

  EXPECT_FALSE(ClassicUnpacker(50 * kMiB, 25, 10 * kMiB).IsValid());
  EXPECT_TRUE(ClassicUnpacker(50 * kMiB, 25, 0).IsValid());
  EXPECT_TRUE(ClassicUnpacker(50 * kMiB, 25, 50 * kMiB).IsValid());
  EXPECT_FALSE(ClassicUnpacker(0, 25, 0).IsValid());
  EXPECT_FALSE(ClassicUnpacker(50 * kMiB, 0, 0).IsValid());
  EXPECT_EQ(u.String(), "<Unpacker(52428800 25 2147483648)>");
  EXPECT_EQ(u.SegStartNo(), 1);
}

// Ids are object ids: 24 lower-case hex digits, led by the Unix time, and
// never repeated.
TEST(Unpacker, IdsAreObjectIds) {
  const ClassicUnpacker& u = DefaultUnpacker();
  std::string a = u.GeneratePackageId("u", "title", "notes");
  std::string b = *u.GenerateFileId(a, 0);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 24u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    long long t = std::stoll(id.substr(0, 8), nullptr, 16);
    EXPECT_LE(std::llabs(t - static_cast<long long>(std::time(nullptr))), 5) << id;
  }
  EXPECT_NE(a, b);
  // An injected source is used as given.
  ClassicUnpacker fixed(1, 1, 0, [] { return std::string("fixed"); });
  EXPECT_EQ(fixed.GeneratePackageId("", "", ""), "fixed");
}

}  // namespace
}  // namespace transfer::models
