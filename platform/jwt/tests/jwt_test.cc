// HS256 tokens: round trip, and hand-made bad tokens that must be refused
// with the right code.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "platform/jwt/jwt.h"

namespace platform::jwt {
namespace {

constexpr int64_t kNow = 1700000000;
const std::string kKey = "Zk3uPq9LmX2vB7nR4tYw1zone-secret";

std::string b64url(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string b64urlDecode(std::string s) {
  for (auto& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n) - std::count(s.begin(), s.end(), '='));
  return out;
}

// header.payload.signature with the given digest; md null: no signature.
std::string craft(const std::string& header, const std::string& payload, const std::string& key,
                  const EVP_MD* md = EVP_sha256()) {
  std::string data = b64url(header) + "." + b64url(payload);
  if (!md) return data + ".";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       mac, &len);
  return data + "." + b64url(std::string(reinterpret_cast<char*>(mac), len));
}

const std::string kHs256 = R"({"alg":"HS256","typ":"JWT"})";

VerifyOptions at(int64_t now) {
  VerifyOptions o;
  o.now = now;
  return o;
}

TEST(Jwt, RoundTrip) {
  Claims c;
  c.Set("iss", "mc-east").Set("aud", "zone-1").Set("sub", "node-9").Set("exp", kNow + 300);
  c.Set("iat", kNow).Set("nbf", kNow - 1).Set("count", 7).Set("roles", std::vector<std::string>{"a", "b"});
  c.Set("flag", Claims::Json{"true"});
  auto token = SignHs256(c, kKey);
  ASSERT_TRUE(token.ok()) << token.status().ToString();

  VerifyOptions o = at(kNow + 10);
  o.issuer = "mc-east";
  o.audience = "zone-1";
  o.require_exp = o.require_iat = true;
  Verified v = VerifyHs256(*token, kKey, o);
  ASSERT_TRUE(v.ok()) << v.message;
  EXPECT_EQ(v.claims, c);
  EXPECT_EQ(v.claims.GetString("sub"), "node-9");
  EXPECT_EQ(v.claims.GetInt("exp"), kNow + 300);
  EXPECT_EQ(v.claims.GetInt("sub"), std::nullopt);  // wrong type is no value
  EXPECT_EQ(v.claims.Audience(), std::vector<std::string>{"zone-1"});

  // Same claims and key, same text: caches and peers rely on it.
  EXPECT_EQ(*SignHs256(c, kKey), *token);
}

// Catches a header or claim layout that peers would not accept: the zone
// expects exactly {"aud":"<zone id>","iss":"<code>"} with "aud" a text.
TEST(Jwt, WireFormat) {
  auto token = SignHs256(Claims().Set("iss", "mc").Set("aud", "z1"), "k");
  ASSERT_TRUE(token.ok());
  auto dot1 = token->find('.'), dot2 = token->rfind('.');
  EXPECT_EQ(b64urlDecode(token->substr(0, dot1)), kHs256);
  EXPECT_EQ(b64urlDecode(token->substr(dot1 + 1, dot2 - dot1 - 1)), R"({"aud":"z1","iss":"mc"})");
  EXPECT_EQ(*token, craft(kHs256, R"({"aud":"z1","iss":"mc"})", "k"));

  // No claims at all is the empty object, which verifies back to no claims.
  auto none = SignHs256(Claims(), "k");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, craft(kHs256, "{}", "k"));
  Verified empty = VerifyHs256(*none, "k");
  EXPECT_TRUE(empty.ok()) << empty.message;
  EXPECT_TRUE(empty.claims.values().empty());

  auto list = SignHs256(Claims().Set("aud", std::vector<std::string>{"z1"}), "k");
  ASSERT_TRUE(list.ok());
  Verified v = Decode(*list);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.claims.Audience(), std::vector<std::string>{"z1"});
  EXPECT_EQ(v.claims.GetString("aud"), std::nullopt);
}

// Each case is a forged, broken or stale token that must not pass, and
// the code tells the caller why (expired vs forged vs garbage).
TEST(Jwt, RefusedTokens) {
  const std::string good_payload = R"({"aud":"zone-1","exp":1700000300,"iss":"mc"})";
  const std::string good = craft(kHs256, good_payload, kKey);
  const std::string other = craft(kHs256, R"({"aud":"zone-2","iss":"mc"})", kKey);
  struct Case {
    const char* what;
    std::string token;
    Error want;
  };
  const Case cases[] = {
      {"alg none, no signature", craft(R"({"alg":"none","typ":"JWT"})", good_payload, kKey, nullptr),
       Error::kAlgorithm},
      {"alg none, with a signature", craft(R"({"alg":"none"})", good_payload, kKey), Error::kAlgorithm},
      {"alg in lower case", craft(R"({"alg":"hs256","typ":"JWT"})", good_payload, kKey), Error::kAlgorithm},
      {"HS512 with the right key", craft(R"({"alg":"HS512","typ":"JWT"})", good_payload, kKey, EVP_sha512()),
       Error::kAlgorithm},
      {"no alg", craft(R"({"typ":"JWT"})", good_payload, kKey), Error::kAlgorithm},
      {"alg not a text", craft(R"({"alg":1})", good_payload, kKey), Error::kAlgorithm},
      {"another key", craft(kHs256, good_payload, kKey + "x"), Error::kSignature},
      {"payload swapped",
       good.substr(0, good.find('.')) + other.substr(other.find('.'), other.rfind('.') - other.find('.')) +
           good.substr(good.rfind('.')),
       Error::kSignature},
      {"signature cut", good.substr(0, good.size() - 1), Error::kSignature},
      {"empty signature", good.substr(0, good.rfind('.') + 1), Error::kSignature},
      {"expired and another key", craft(kHs256, R"({"exp":1})", "other"), Error::kSignature},
      {"padded signature", good + "=", Error::kMalformed},
      {"two parts", good.substr(0, good.rfind('.')), Error::kMalformed},
      {"four parts", good + ".x", Error::kMalformed},
      {"not base64url", "a$b.c.d", Error::kMalformed},
      {"header not JSON", craft("{alg:HS256", good_payload, kKey), Error::kMalformed},
      {"payload an array", craft(kHs256, "[1,2]", kKey), Error::kMalformed},
      {"exp a text", craft(kHs256, R"({"exp":"1800000000"})", kKey), Error::kMalformed},
      {"expired", craft(kHs256, R"({"exp":1699999999})", kKey), Error::kExpired},
      {"negative exp", craft(kHs256, R"({"exp":-1})", kKey), Error::kExpired},
      {"nbf ahead", craft(kHs256, R"({"nbf":1700000001})", kKey), Error::kNotYetValid},
      {"iat ahead", craft(kHs256, R"({"iat":1700000100})", kKey), Error::kNotYetValid},
      {"empty", "", Error::kMalformed},
  };
  for (const auto& c : cases) {
    Verified v = VerifyHs256(c.token, kKey, at(kNow));
    EXPECT_EQ(v.error, c.want) << c.what << ": " << ErrorName(v.error) << " " << v.message;
    EXPECT_FALSE(v.status().ok()) << c.what;
  }
  EXPECT_TRUE(VerifyHs256(good, kKey, at(kNow)).ok());
}

TEST(Jwt, IssuerAudienceAndTimes) {
  const std::string token = craft(kHs256, R"({"aud":["x","zone-1"],"exp":1700000000,"iss":"mc"})", kKey);
  struct Case {
    const char* what;
    VerifyOptions o;
    Error want;
  };
  auto with = [](auto f) {
    VerifyOptions o = at(kNow);
    f(o);
    return o;
  };
  const Case cases[] = {
      {"at exp", at(kNow), Error::kOk},
      {"one past exp", at(kNow + 1), Error::kExpired},
      {"past exp within leeway", with([](VerifyOptions& o) {
         o.now = kNow + 30;
         o.leeway = std::chrono::seconds(30);
       }),
       Error::kOk},
      {"audience in list", with([](VerifyOptions& o) { o.audience = "zone-1"; }), Error::kOk},
      {"wrong audience", with([](VerifyOptions& o) { o.audience = "zone-2"; }), Error::kAudience},
      {"right issuer", with([](VerifyOptions& o) { o.issuer = "mc"; }), Error::kOk},
      {"wrong issuer", with([](VerifyOptions& o) { o.issuer = "mc2"; }), Error::kIssuer},
      {"iat required", with([](VerifyOptions& o) { o.require_iat = true; }), Error::kMissingClaim},
  };
  for (const auto& c : cases) {
    Verified v = VerifyHs256(token, kKey, c.o);
    EXPECT_EQ(v.error, c.want) << c.what << ": " << v.message;
  }

  // An expired token still shows its claims, with the message the admin
  // back ends pass on.
  Verified expired = VerifyHs256(token, kKey, at(kNow + 100));
  EXPECT_EQ(expired.error, Error::kExpired);
  EXPECT_EQ(expired.message, "token is expired");
  EXPECT_EQ(expired.claims.GetString("iss"), "mc");

  // Without "aud" an audience check fails; without "iss" an issuer check.
  const std::string bare = craft(kHs256, "{}", kKey);
  EXPECT_EQ(VerifyHs256(bare, kKey, with([](VerifyOptions& o) { o.audience = "z"; })).error, Error::kAudience);
  EXPECT_EQ(VerifyHs256(bare, kKey, with([](VerifyOptions& o) { o.issuer = "mc"; })).error, Error::kIssuer);
  EXPECT_EQ(VerifyHs256(bare, kKey, with([](VerifyOptions& o) { o.require_exp = true; })).error, Error::kMissingClaim);
  EXPECT_TRUE(VerifyHs256(bare, kKey, at(kNow)).ok());  // no time claims: nothing to check
}

// Round trip, then every shorter prefix must fail and never crash.
// Catches: the claims of a signed token whose time claim is not a number
// handed out with kMalformed, for a caller that reads claims off a refusal
// (as it may for an expired token) to act on a token nobody can judge.
TEST(Jwt, MalformedTimeClaimGivesNoClaims) {
  for (const char* payload : {R"({"sub":"u1","exp":"soon"})", R"({"sub":"u1","nbf":[1]})", R"({"sub":"u1","iat":null})",
                              R"({"sub":"u1","exp":1e999})"}) {
    Verified v = VerifyHs256(craft(kHs256, payload, kKey), kKey, at(kNow));
    EXPECT_EQ(v.error, Error::kMalformed) << payload;
    EXPECT_TRUE(v.claims.values().empty()) << payload;
  }
}

TEST(Jwt, EveryPrefixFails) {
  auto token = SignHs256(Claims().Set("iss", "node-1").Set("iat", kNow), kKey);
  ASSERT_TRUE(token.ok());
  ASSERT_TRUE(VerifyHs256(*token, kKey, at(kNow)).ok());
  for (size_t n = 0; n < token->size(); ++n) {
    EXPECT_FALSE(VerifyHs256(token->substr(0, n), kKey, at(kNow)).ok()) << n;
  }
}

TEST(Jwt, EmptyKeyIsRefused) {
  EXPECT_EQ(SignHs256(Claims().Set("iss", "a"), "").status().code(), Code::kInvalid);
  EXPECT_EQ(VerifyHs256(craft(kHs256, "{}", ""), "").error, Error::kInvalidKey);
  EXPECT_EQ(SignHs256(Claims().Set("x", Claims::Json{"{bad"}), "k").status().code(), Code::kInvalid);
}

// Decode picks the key's owner before verification; it trusts nothing.
TEST(Jwt, DecodeReadsWithoutVerifying) {
  Verified v = Decode(craft(kHs256, R"({"iss":"node-7","exp":1})", "any key"));
  ASSERT_TRUE(v.ok()) << v.message;
  EXPECT_EQ(v.claims.GetString("iss"), "node-7");
  EXPECT_EQ(Decode("not.a-token").error, Error::kMalformed);
  EXPECT_EQ(Decode(craft(kHs256, "nope", "k")).error, Error::kMalformed);
}

}  // namespace
}  // namespace platform::jwt
