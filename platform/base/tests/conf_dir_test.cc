/*
 * Checks how ParseProgramOptions finds the configuration directory and what it leaves over, and
 * how ConfPath joins a directory and a file name.
 */
#include "platform/base/conf_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ProgramOptions, Cases) {
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    std::string conf_dir;
    // How many arguments are left once the program name and the directory option are taken out:
    // "-type 2" leaves 2.
    size_t rest;
  };
  const Case cases[] = {
      {{"p"}, true, "/opt/x", 0},
      {{"p", "--conf-dir", "/tmp/a/"}, true, "/tmp/a", 0},
      {{"p", "--conf-dir=/tmp/b", "-type", "2"}, true, "/tmp/b", 2},
      {{"p", "--conf-dir"}, false, "", 0},   // missing value
      {{"p", "--conf-dir="}, false, "", 0},  // empty value
      {{"p", "--conf-dir", ""}, false, "", 0},
  };
  for (const auto& c : cases) {
    auto r = ParseProgramOptions(static_cast<int>(c.argv.size()), c.argv.data(), "/opt/x");
    // Ends the test on a mismatch, so r is not dereferenced below when it holds an error.
    ASSERT_EQ(r.ok(), c.ok) << c.argv.size();
    if (!c.ok) continue;
    EXPECT_EQ(r->conf_dir, c.conf_dir);
    EXPECT_EQ(r->rest.size(), c.rest);
  }
}

TEST(ProgramOptions, ConfPathJoins) {
  EXPECT_EQ(ConfPath("/a", "profile.ini"), "/a/profile.ini");
  EXPECT_EQ(ConfPath("/a/", "profile.ini"), "/a/profile.ini");
  EXPECT_EQ(ConfPath("", "config.ini"), "config.ini");
}

}  // namespace
}  // namespace platform
