// The job's command line and profile locations.
#include "statistics/common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statistics/common/profile.h"

namespace statistics {
namespace {

// Catches a flag form refused that the job's starters use, a refused form
// accepted (which would run a pass on a typo), and arguments after the
// flags not ignored.
TEST(CommandLineTest, Table) {
  // When ok is false, run_type and conf_dir are fillers that are not compared.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int run_type;
    std::string conf_dir;
  };
  const std::string def = kDefaultConfDir;
  // Parsing stops at the first argument that is no flag, so the bad "-type x" after "extra" is
  // never read, and "--" leaves the type at its default 2. Values 3 and -1 pass because only the
  // integer form matters to the parser.
  const std::vector<Case> cases = {
      {{}, true, 2, def},
      {{"-type", "1"}, true, 1, def},
      {{"-type=1"}, true, 1, def},
      {{"--type", "2"}, true, 2, def},
      {{"-type", "3"}, true, 3, def},
      {{"-type", "-1"}, true, -1, def},
      {{"--conf-dir", "/x", "-type", "1"}, true, 1, "/x"},
      {{"-type", "1", "extra", "-type", "x"}, true, 1, def},
      {{"--", "-type", "1"}, true, 2, def},
      {{"-type", "x"}, false, 0, ""},
      {{"-type", ""}, false, 0, ""},
      {{"-type"}, false, 0, ""},
      {{"-type=1.5"}, false, 0, ""},
      {{"-other", "1"}, false, 0, ""},
      {{"-h"}, false, 0, ""},
      {{"-help"}, false, 0, ""},
      {{"--conf-dir"}, false, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"statistics"};
    std::string joined;
    // The reference matters: argv keeps pointers into these strings, and a copy would die before
    // ParseCommandLine reads them.
    for (const auto& a : c.args) {
      argv.push_back(a.c_str());
      joined += a + " ";
    }
    SCOPED_TRACE(joined);
    auto cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    // Asserted rather than expected, because the lines below dereference cl.
    ASSERT_EQ(cl.ok(), c.ok) << (cl.ok() ? "" : cl.status().ToString());
    if (!c.ok) continue;
    EXPECT_EQ(cl->run_type, c.run_type);
    EXPECT_EQ(cl->conf_dir, c.conf_dir);
  }
  EXPECT_NE(Usage().find("run by day(1) or hour(2), default is by hour"), std::string::npos);
}

TEST(ProfileTest, PathAndRedisDatabaseByRunType) {
  EXPECT_EQ(ProfilePath("/c", 1), "/c/day/config/profile.ini");
  EXPECT_EQ(ProfilePath("/c", 2), "/c/hour/config/profile.ini");
  // Type 0 still gets the hour profile, since RunJob loads a profile before it checks the run
  // type.
  EXPECT_EQ(ProfilePath("/c", 0), "/c/hour/config/profile.ini");
  EXPECT_EQ(RedisDbIndex(1), 2);
  EXPECT_EQ(RedisDbIndex(2), 3);
  // RunJob takes a negative index as a bad run type and stops.
  EXPECT_EQ(RedisDbIndex(3), -1);
  EXPECT_EQ(RedisDbIndex(0), -1);
}

}  // namespace
}  // namespace statistics
