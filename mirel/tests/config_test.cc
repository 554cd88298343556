/*
 * Checks that a profile file is loaded into sections and keys, that load failures come back as a
 * status, and how the process-wide default config is replaced.
 */
#include "mirel/utils/config.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace mirel {
namespace {

TEST(Config, LoadsExistingProfile) {
  testing_util::TempDir dir;
  // The value holds colons, an at sign, brackets and a slash, and must come back whole.
  Config c = NewConfig(dir.Write("profile.ini", "[db_log]\nurl = u:p@tcp(h)/log\n"));
  auto doc = c.Load();
  ASSERT_TRUE(doc.ok()) << doc.status().ToString();
  EXPECT_EQ(doc->GetString("db_log", "url"), "u:p@tcp(h)/log");
}

TEST(Config, MissingProfileNamesThePath) {
  testing_util::TempDir dir;
  auto doc = NewConfig(dir.File("none.ini")).Load();
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.status().code(), platform::Code::kNotFound);
  EXPECT_EQ(doc.status().message(), "文件不存在: " + dir.File("none.ini"));
}

TEST(Config, SyntaxErrorIsReturned) {
  testing_util::TempDir dir;
  // The section header is never closed, so the file exists but cannot be parsed.
  auto doc = NewConfig(dir.Write("bad.ini", "[open\n")).Load();
  EXPECT_FALSE(doc.ok());
}

TEST(Config, DefaultConfig) {
  MakeDefaultConfig(nullptr);
  auto before = DefaultConfig();
  MakeDefaultConfig(std::make_shared<const Config>("/x/profile.ini"));
  ASSERT_NE(DefaultConfig(), nullptr);
  EXPECT_EQ(DefaultConfig()->profile(), "/x/profile.ini");
  // The path set above must survive this call.
  MakeDefaultConfig(nullptr);
  EXPECT_EQ(DefaultConfig()->profile(), "/x/profile.ini") << "a null config is ignored";
  (void)before;
}

}  // namespace
}  // namespace mirel
