// Sign-in tokens with an injected clock: lifetime, claims, and every
// foreign or forged token refused without claims.
#include "infras/repos/token_repo.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

namespace infras::repos {
namespace {

std::string b64url(const std::string& in) {
  std::string out((in.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// A token with the given header, signed with HMAC-SHA512 (or unsigned).
std::string forged(const std::string& header, const std::string& payload, const std::string& key, bool sign) {
  std::string input = b64url(header) + "." + b64url(payload);
  if (!sign) return input + ".";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return input + "." + b64url(std::string(reinterpret_cast<char*>(mac), len));
}

constexpr const char* kKey = "3f0e4c52-6a1b-4c8d-9e2f-0a1b2c3d4e5fadmin1";

// Catches a token that outlives 1800 s, a subject lost, and claims handed
// out with a failure.
TEST(TokenRepoTest, LivesThirtyMinutes) {
  int64_t now = 1700000000;
  TokenRepo repo(kKey, [&] { return now; });
  auto t = repo.New("admin:7");
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  EXPECT_EQ(t->expires_at, 1700001800);
  now += 1800;
  auto ok = repo.Validate(t->token);
  ASSERT_TRUE(ok.ok()) << ok.status().ToString();
  EXPECT_EQ(ok->GetString("iss").value_or(""), "admin:7");
  EXPECT_EQ(ok->GetInt("iat").value_or(0), 1700000000);
  now += 1;
  auto late = repo.Validate(t->token);
  EXPECT_FALSE(late.ok());
  EXPECT_EQ(late.status().code(), platform::Code::kAuth);
}

// Catches "alg":"none", another algorithm, another key, a token without
// "exp" and garbage being accepted.
TEST(TokenRepoTest, ForeignTokensAreRefused) {
  int64_t now = 1700000000;
  TokenRepo repo(kKey, [&] { return now; });
  TokenRepo other("another-system-id-admin1", [&] { return now; });
  const std::string claims = R"({"iss":"admin:7","iat":1700000000,"exp":1700001800})";
  const std::string tokens[] = {
      forged(R"({"alg":"none","typ":"JWT"})", claims, kKey, false),
      forged(R"({"alg":"HS512","typ":"JWT"})", claims, kKey, true),
      other.New("admin:7")->token,
      "not-a-token",
      "",
  };
  for (const auto& tok : tokens) {
    SCOPED_TRACE(tok);
    EXPECT_FALSE(repo.Validate(tok).ok());
  }
  // Signed with our key and algorithm, but without an expiry.
  platform::jwt::Claims c;
  c.Set("iss", "admin:7").Set("iat", now);
  auto signed_no_exp = platform::jwt::SignHs256(c, kKey);
  ASSERT_TRUE(signed_no_exp.ok());
  auto no_exp = repo.Validate(*signed_no_exp);
  EXPECT_FALSE(no_exp.ok());
  EXPECT_EQ(no_exp.status().message(), "unauthorized");
}

}  // namespace
}  // namespace infras::repos
