// The captcha store: answers, consumption, stable images, collection of
// old captchas (injected clock) and one winner among concurrent verifies.
#include "infras/repos/captcha_repo.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/image.h"

namespace infras::repos {
namespace {

// The digits of a captcha, found by trying all 10,000 answers on copies
// made with the same seed (a captcha cannot be read back otherwise).
std::string digitsOf(uint64_t seed) {
  for (int n = 0; n < 10000; ++n) {
    CaptchaStore probe([] { return int64_t{0}; }, seed);
    auto c = probe.New();
    char d[5];
    std::snprintf(d, sizeof d, "%04d", n);
    if (probe.Verify(c.id, d)) return d;
  }
  return "";
}

// Catches blanks and commas refused, and a captcha usable twice.
TEST(CaptchaTest, AnswerWithBlanksAndCommasVerifiesOnce) {
  const uint64_t seed = 7;
  std::string d = digitsOf(seed);
  ASSERT_EQ(d.size(), 4u);
  CaptchaStore store([] { return int64_t{0}; }, seed);
  auto c = store.New();
  EXPECT_EQ(c.id.size(), 20u);
  std::string spaced = std::string(1, d[0]) + " " + d[1] + "," + d[2] + " " + d[3];
  EXPECT_TRUE(store.Verify(c.id, spaced));
  EXPECT_FALSE(store.Verify(c.id, d));
  std::string out;
  EXPECT_EQ(store.Img(&out, c.id).message(), "captcha: id not found");
}

struct Answer {
  std::string text;
};

// Catches a wrong answer that leaves the captcha usable, and answers with
// other characters, too few or too many digits accepted.
TEST(CaptchaTest, WrongAnswersConsumeTheCaptcha) {
  const uint64_t seed = 11;
  std::string d = digitsOf(seed);
  std::string wrong = d;
  wrong[0] = d[0] == '9' ? '0' : static_cast<char>(d[0] + 1);
  for (const std::string& a :
       {wrong, std::string(""), d.substr(0, 3), d + "0", d.substr(0, 2) + "x" + d.substr(2), std::string(" , ")}) {
    SCOPED_TRACE(a);
    CaptchaStore store([] { return int64_t{0}; }, seed);
    auto c = store.New();
    EXPECT_FALSE(store.Verify(c.id, a));
    EXPECT_FALSE(store.Verify(c.id, d));
  }
  CaptchaStore store([] { return int64_t{0}; }, seed);
  EXPECT_FALSE(store.Verify("unknown", d));
}

// Catches an image of the wrong size, drawing that consumes the captcha,
// and an image that changes between fetches.
TEST(CaptchaTest, ImageIsStable240By60Png) {
  CaptchaStore store([] { return int64_t{0}; }, 3);
  auto c = store.New();
  std::string a, b;
  ASSERT_TRUE(store.Img(&a, c.id).ok());
  ASSERT_TRUE(store.Img(&b, c.id).ok());
  EXPECT_EQ(a, b);
  auto img = platform::image::Decode(a);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width(), 240);
  EXPECT_EQ(img->height(), 60);
  std::string untouched = "keep";
  EXPECT_FALSE(store.Img(&untouched, "nope").ok());
  EXPECT_EQ(untouched, "keep");
}

// Catches old captchas kept for ever, and fresh ones collected.
TEST(CaptchaTest, OldCaptchasAreCollectedAfterAThousand) {
  int64_t now = 1000;
  CaptchaStore store([&] { return now; }, 5);
  auto old = store.New();
  now += 601;
  std::vector<std::string> fresh;
  for (int i = 0; i < 999; ++i) fresh.push_back(store.New().id);
  EXPECT_EQ(store.size(), 1000u);  // not collected yet
  std::string img;
  EXPECT_TRUE(store.Img(&img, old.id).ok());
  fresh.push_back(store.New().id);  // the 1001st since the last collection
  EXPECT_EQ(store.size(), 1000u);
  EXPECT_FALSE(store.Img(&img, old.id).ok());
  EXPECT_TRUE(store.Img(&img, fresh.front()).ok());
}

// Catches two requests both passing one captcha.
TEST(CaptchaTest, ConcurrentVerifiesHaveOneWinner) {
  const uint64_t seed = 19;
  std::string d = digitsOf(seed);
  for (int round = 0; round < 20; ++round) {
    CaptchaStore store([] { return int64_t{0}; }, seed);
    auto c = store.New();
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        if (store.Verify(c.id, d)) ++wins;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
  }
}

}  // namespace
}  // namespace infras::repos
