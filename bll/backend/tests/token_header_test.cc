// The token header and the open routes of the back ends' token checks.
#include "bll/backend/token_header.h"

#include <gtest/gtest.h>

namespace bll::backend {
namespace {

// Catches: a header of another shape than "Bearer" and one token taken:
// blanks around the value never reach the check over HTTP, so the split is
// tested here directly.
TEST(BearerToken, Shapes) {
  struct Row {
    const char* header;
    std::optional<std::string> token;
  };
  const Row rows[] = {
      {"Bearer abc", "abc"},         {"Bearer  abc", std::nullopt}, {" Bearer abc", std::nullopt},
      {"Bearer abc ", std::nullopt}, {"bearer abc", std::nullopt},  {"Bearer", std::nullopt},
      {"Bearer a b", std::nullopt},  {"Token abc", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(BearerToken(r.header), r.token) << "'" << r.header << "'";
}

// Catches: a path merely containing an open route's name, or a captcha
// image path with more than one segment, passing without a token.
TEST(IsOpenPath, ExactRoutesAndOneImageSegment) {
  const std::string p = "/v1";
  struct Row {
    std::string path;
    bool open;
  };
  const Row rows[] = {
      {"/v1/login", true},
      {"/v1/captcha", true},
      {"/v1/captcha/image/a1", true},
      {"/v1/captcha/image/", false},
      {"/v1/captcha/image/a/b", false},
      {"/v1/zerin/login", false},
      {"/v1/loginx", false},
      {"/v2/login", false},
      {"/v1/logout", false},
  };
  for (const auto& r : rows) EXPECT_EQ(IsOpenPath(r.path, p, {"/login", "/captcha"}), r.open) << r.path;
}

}  // namespace
}  // namespace bll::backend
