// Every header of bll/ops in one translation unit. The build of this test
// is the check: two operations that define the same type name in namespace
// bll::ops, or headers that cannot stand together, stop it.
#include <gtest/gtest.h>

#include <filesystem>

#include "all_ops_headers.h"

namespace bll::ops {
namespace {

// Catches a list of headers made from another folder, or stale after a
// header was added (the list would then check nothing about it).
TEST(OpsHeadersTest, EveryHeaderOfTheFolderIsIncluded) {
  int headers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZERIN_OPS_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".h") ++headers;
  }
  EXPECT_GT(headers, 0);
  EXPECT_EQ(headers, kOpsHeaderCount);
}

}  // namespace
}  // namespace bll::ops
