// A receiving session's start share beside the listener's other receiving
// sessions: an even share of the initial rate or of what they carry,
// whichever is larger, never above the initial rate.
#include <gtest/gtest.h>

#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

// Catches a newcomer that starts at the whole initial rate beside sessions
// that just started too (sixteen at once offer sixteen times it), one held
// to a trickle because the others carry little (their clients are slow,
// elsewhere), and one told more than the initial rate because the others
// carry much.
TEST(V2Siblings, StartShareTable) {
  const int64_t initial = 5242880;
  struct Case {
    const char* what;
    int others;
    int64_t carried;  // bytes/s
    int64_t share;
  } cases[] = {
      {"alone", 0, 0, initial},
      {"alone, a carried figure of nobody's", 0, 9000000, initial},
      {"beside 15 that just started", 15, 0, initial / 16},
      {"beside 3 carrying little", 3, 100000, initial / 4},
      {"beside 15 filling 100 Mbit/s", 15, 11700000, 11700000 / 16},
      {"beside 1 carrying 100 MB/s", 1, 100000000, initial},
      {"negative inputs count as none", -2, -5, initial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StartShareOf(initial, c.others, c.carried), c.share);
  }
  EXPECT_EQ(StartShareOf(0, 3, 1000), 0) << "no initial rate, no advice";
}

}  // namespace
}  // namespace kesto::v2
