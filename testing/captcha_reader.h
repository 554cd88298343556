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

struct SolvedCaptcha {
  std::string id;
  std::string digits;
};
// Asks the back end whose API lies at `api_url` ("http://host:port/admin/
// api/v1") for a new captcha and reads its image; nullopt when a call
// fails or the image is not readable.
std::optional<SolvedCaptcha> SolveNewCaptcha(const std::string& api_url);
// The digits of captcha `id` of that back end, read from its image.
std::optional<std::string> SolveCaptcha(const std::string& api_url, const std::string& id);

}  // namespace testing_util
