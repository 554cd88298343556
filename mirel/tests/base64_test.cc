// Base64 against the RFC 4648 test vectors, and text that is not Base64.
#include "mirel/utils/base64.h"

#include <gtest/gtest.h>

namespace mirel {
namespace {

// Catches a wrong alphabet, missing padding or padding counted as data.
TEST(Base64, RfcVectorsRoundTrip) {
  const std::pair<const char*, const char*> rows[] = {{"", ""},
                                                      {"f", "Zg=="},
                                                      {"fo", "Zm8="},
                                                      {"foo", "Zm9v"},
                                                      {"foob", "Zm9vYg=="},
                                                      {"fooba", "Zm9vYmE="},
                                                      {"foobar", "Zm9vYmFy"}};
  for (const auto& [clear, coded] : rows) {
    EXPECT_EQ(Base64Encode(clear), coded);
    auto back = Base64Decode(coded);
    ASSERT_TRUE(back.ok()) << coded;
    EXPECT_EQ(*back, clear);
  }
  std::string bytes = {'\0', '\xff', '\x10', '+', '/'};
  auto back = Base64Decode(Base64Encode(bytes));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, bytes);
}

// Catches garbage decoded as if it were data.
TEST(Base64, RefusesWhatIsNotBase64) {
  for (const char* bad : {"Zg=", "Z!==", "Zm9v\n", "abc"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace mirel
