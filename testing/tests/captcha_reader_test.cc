// The captcha reader against the images the captcha store draws.
#include <random>

#include <gtest/gtest.h>

#include "platform/image/image.h"
#include "testing/captcha_reader.h"

namespace testing_util {
namespace {

// Catches: a reader that misreads some digit, jitter or noise, so sign-in
// tests would fail at random.
TEST(CaptchaReaderTest, ReadsWhatWasDrawn) {
  const uint64_t seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int i = 0; i < 100; ++i) {
    std::string digits;
    for (int d = 0; d < 4; ++d) digits += static_cast<char>('0' + rng() % 10);
    const uint64_t image_seed = rng();
    auto png = platform::image::CaptchaPng(digits, image_seed);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(ReadCaptchaDigits(*png).value_or("none"), digits) << "image seed " << image_seed;
  }
  EXPECT_FALSE(ReadCaptchaDigits("not a picture"));
}

}  // namespace
}  // namespace testing_util
