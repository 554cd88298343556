// Reads the four digits of a sign-in captcha image, so tests over a
// running program can solve the captchas it makes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testing_util {

// The digits the PNG shows, or nullopt when it is no captcha image of the
// expected size or a slot matches no digit.
std::optional<std::string> ReadCaptchaDigits(std::string_view png);

}  // namespace testing_util
