// The emulator's command line: unit-carrying values and per-direction
// impairments.
#include "bench/linkem/options.h"

#include <gtest/gtest.h>

namespace linkem {
namespace {

// Catches unit mix-ups (k/m/g, ms/us) and accepting garbage as zero.
TEST(LinkemOptions, ValuesWithUnits) {
  // One input with its expected result; want is ignored when ok is false.
  struct Rate {
    const char* text;
    double want;
    bool ok;
  };
  // The refused rows fail for different reasons: "" and "fast" have no leading number, "5tbit"
  // leaves the unknown unit "t", and "-1m" parses but is negative. "1.5G" covers lower-casing, and
  // "10mbps" the second spelling of bits per second.
  for (const Rate& r : std::initializer_list<Rate>{{"100mbit", 100e6, true},
                                                   {"1gbit", 1e9, true},
                                                   {"1.5G", 1.5e9, true},
                                                   {"800k", 800e3, true},
                                                   {"64000", 64000, true},
                                                   {"10mbps", 10e6, true},
                                                   {"", 0, false},
                                                   {"fast", 0, false},
                                                   {"5tbit", 0, false},
                                                   {"-1m", 0, false}}) {
    auto got = ParseRate(r.text);
    // ASSERT stops the test on a mismatch, so the dereference below does not touch a failed
    // result.
    ASSERT_EQ(got.ok(), r.ok) << r.text;
    if (r.ok) {
      EXPECT_DOUBLE_EQ(*got, r.want) << r.text;
    }
  }
  struct Time {
    const char* text;
    Nanos want;
    bool ok;
  };
  // "7" has no unit and so means milliseconds. "3min" has a number but an unknown unit, while "ms"
  // has a unit but no number.
  for (const Time& t : std::initializer_list<Time>{{"25ms", 25 * kMs, true},
                                                   {"100us", 100'000, true},
                                                   {"2s", 2'000'000'000, true},
                                                   {"7", 7 * kMs, true},
                                                   {"0.5ms", 500'000, true},
                                                   {"3min", 0, false},
                                                   {"ms", 0, false}}) {
    auto got = ParseDuration(t.text);
    ASSERT_EQ(got.ok(), t.ok) << t.text;
    if (t.ok) {
      // Compared exactly, since durations are whole nanoseconds after rounding.
      EXPECT_EQ(*got, t.want) << t.text;
    }
  }
  struct Prob {
    const char* text;
    double want;
    bool ok;
  };
  // "101%" fails after division, as 1.01, and "1.5" fails as it stands. "2x" is refused for its
  // unit before the range is looked at.
  for (const Prob& p : std::initializer_list<Prob>{{"1%", 0.01, true},
                                                   {"0.1%", 0.001, true},
                                                   {"0.03", 0.03, true},
                                                   {"0", 0, true},
                                                   {"101%", 0, false},
                                                   {"1.5", 0, false},
                                                   {"2x", 0, false}}) {
    auto got = ParseProbability(p.text);
    ASSERT_EQ(got.ok(), p.ok) << p.text;
    if (p.ok) {
      EXPECT_DOUBLE_EQ(*got, p.want) << p.text;
    }
  }
}

// Catches --dir applying to the wrong direction or not at all.
TEST(LinkemOptions, DirSelectsWhichDirectionAnImpairmentHits) {
  // The order of the arguments is the point. --rate and the first --loss come before --dir and
  // reach both directions; the second --loss and --delay reach b2a alone; --jitter and --ge follow
  // "--dir both" and reach both again.
  auto o = ParseOptions({"--a",  "nsA:lk0",       "--b",    "nsB:lk0", "--rate", "1gbit", "--loss", "1%",       "--dir",
                         "b2a",  "--loss",        "0",      "--delay", "5ms",    "--dir", "both",   "--jitter", "1ms",
                         "--ge", "0.01,0.25,0,1", "--seed", "9"});
  ASSERT_TRUE(o.ok()) << o.status().ToString();
  EXPECT_EQ(o->a.netns, "nsA");
  EXPECT_EQ(o->b.dev, "lk0");
  EXPECT_DOUBLE_EQ(o->a2b.rate_bps, 1e9);
  EXPECT_DOUBLE_EQ(o->b2a.rate_bps, 1e9);
  EXPECT_DOUBLE_EQ(o->a2b.loss, 0.01);
  // The later 0 overwrites the 1% that b2a had received, while a2b keeps it.
  EXPECT_DOUBLE_EQ(o->b2a.loss, 0);
  // No --delay was given while a2b was selected, so it must still have its default.
  EXPECT_EQ(o->a2b.delay, 0);
  EXPECT_EQ(o->b2a.delay, 5 * kMs);
  EXPECT_EQ(o->a2b.jitter, kMs);
  EXPECT_EQ(o->b2a.jitter, kMs);
  EXPECT_TRUE(o->a2b.ge.enabled);
  // 0.25 is the second number of --ge; finding it in p_bg shows that the four values land in the
  // right fields.
  EXPECT_DOUBLE_EQ(o->b2a.ge.p_bg, 0.25);
  EXPECT_EQ(o->seed, 9u);
  // The same idea for the options with two times: b2a gets --walk twice, and the second one must
  // replace both the range and the period.
  auto w = ParseOptions({"--a", "nsA:lk0", "--b", "nsB:lk0", "--walk", "20ms", "--dir", "b2a", "--outage", "5s,1500ms",
                         "--walk", "10ms,2s"});
  ASSERT_TRUE(w.ok()) << w.status().ToString();
  EXPECT_EQ(w->a2b.walk, 20 * kMs);
  // "20ms" names no period, so the fallback of one second is expected.
  EXPECT_EQ(w->a2b.walk_period, 1000 * kMs);
  // --outage came after "--dir b2a", so a2b must have none.
  EXPECT_EQ(w->a2b.outage_for, 0);
  EXPECT_EQ(w->b2a.walk, 10 * kMs);
  EXPECT_EQ(w->b2a.walk_period, 2000 * kMs);
  EXPECT_EQ(w->b2a.outage_at, 5000 * kMs);
  EXPECT_EQ(w->b2a.outage_for, 1500 * kMs);
}

// Catches a half-specified command line being run with silent defaults.
TEST(LinkemOptions, RefusesIncompleteOrUnknown) {
  // Each row breaks one rule: no --b, an endpoint without a colon, an option without its value, an
  // unknown direction, two numbers where --ge wants four, an outage without a length, a walk
  // period of 0, and an unknown option. From the third row on both endpoints are valid, so the
  // refusal cannot come from them.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--a", "nsA:lk0"},
                                                                {"--a", "nsA", "--b", "nsB:lk0"},
                                                                {"--a", "nsA:lk0", "--b", "nsB:lk0", "--rate"},
                                                                {"--a", "nsA:lk0", "--b", "nsB:lk0", "--dir", "up"},
                                                                {"--a", "nsA:lk0", "--b", "nsB:lk0", "--ge", "0.1,0.2"},
                                                                {"--a", "nsA:lk0", "--b", "nsB:lk0", "--outage", "1s"},
                                                                {"--a", "nsA:lk0", "--b", "nsB:lk0", "--walk", "1ms,0"},
                                                                {"--a", "nsA:lk0", "--b", "nsB:lk0", "--bogus", "1"}}) {
    // The last argument is printed to tell which row was wrongly accepted.
    EXPECT_FALSE(ParseOptions(args).ok()) << args.back();
  }
}

}  // namespace
}  // namespace linkem
