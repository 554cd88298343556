/*
 * Exercises the file helpers on real files in a temporary directory, first for presence and
 * removal, then for a file whose directory may not be searched.
 */
#include "mirel/utils/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirel/tests/log_capture.h"
#include "testing/temp_dir.h"

namespace mirel {
namespace {

TEST(Files, ExistenceAndRemoval) {
  testing_util::TempDir dir;
  std::string f = dir.Write("a.txt", "x");
  EXPECT_TRUE(FileIsExist(f));
  EXPECT_TRUE(FileExist(f));
  EXPECT_TRUE(FileIsExist(dir.path()));
  EXPECT_FALSE(FileIsExist(dir.File("missing")));
  EXPECT_FALSE(FileExist(dir.File("missing")));
  EXPECT_FALSE(FileExist(""));

  mirel_test::LogCapture log;
  EXPECT_TRUE(FileDel(f));
  EXPECT_FALSE(FileExist(f));
  EXPECT_FALSE(FileDel(f));
  // Both FileDel calls ran under the capture, so the successful one logged no error and the one on
  // the missing file logged one.
  EXPECT_EQ(log.Count(LogLevel::kError), 1u);
}

// The two checks differ on a permission error: FileExist says yes,
// FileIsExist says no.
TEST(Files, PermissionErrorCountsOnlyForFileExist) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  testing_util::TempDir dir;
  std::string f = dir.Write("locked/a.txt", "x");
  // Mode 0 removes search permission, so looking up a.txt fails with a permission error rather
  // than "not found".
  ASSERT_EQ(chmod(dir.File("locked").c_str(), 0), 0);
  EXPECT_TRUE(FileExist(f));
  EXPECT_FALSE(FileIsExist(f));
  chmod(dir.File("locked").c_str(), 0755);
}

}  // namespace
}  // namespace mirel
