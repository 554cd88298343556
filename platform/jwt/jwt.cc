// Signing with cpp-jwt, and a verifier of our own: cpp-jwt's decoder
// compares signatures in variable time, takes "alg" in any letter case,
// judges claims before the signature and reads a negative "exp" as a huge
// unsigned one, so tokens are checked here and cpp-jwt only codes them.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>
#include <jwt/jwt.hpp>

#include "platform/jwt/jwt.h"

namespace platform::jwt {
namespace {

using json = nlohmann::json;

// The claims stay empty, so a caller that wants them shown with a refusal has to add them, as
// done() in checkClaims does.
Verified fail(Error e, std::string message) {
  Verified v;
  v.error = e;
  v.message = std::move(message);
  return v;
}

// Four characters carry three bytes, so a remainder of 2 or 3 is possible, but a remainder of 1
// holds only 6 bits and no whole byte. '=' is not in the alphabet, so padded parts are refused.
bool isBase64Url(std::string_view s) {
  if (s.empty() || s.size() % 4 == 1) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Header, payload and signature parts, each checked to be base64url; the
// signature may be empty (as in "alg":"none" tokens, refused later).
bool splitToken(std::string_view token, std::string_view parts[3]) {
  // Exactly two dots are required: "a.b" fails at the second search and "a.b.c.d" at the third.
  // The parts are views into the token, so its text must outlive them.
  size_t a = token.find('.');
  if (a == std::string_view::npos) return false;
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return false;
  parts[0] = token.substr(0, a);
  parts[1] = token.substr(a + 1, b - a - 1);
  parts[2] = token.substr(b + 1);
  return isBase64Url(parts[0]) && isBase64Url(parts[1]) && (parts[2].empty() || isBase64Url(parts[2]));
}

// A base64url part decoded and parsed as a JSON object.
std::optional<json> jsonObject(std::string_view part) {
  try {
    // The parser throws on bad JSON; the catch turns that into nullopt, so callers see one kind of
    // failure.
    json j = json::parse(::jwt::base64_uri_decode(part.data(), part.size()));
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (...) {
    return std::nullopt;
  }
}

// Returns the MAC as base64url text, the form a token carries, so signing can append it and
// verifying can compare it without decoding the token's signature.
std::optional<std::string> hs256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), mac, &len)) {
    return std::nullopt;
  }
  std::string b64 = ::jwt::base64_encode(reinterpret_cast<const char*>(mac), len);
  // The encoder rewrites the buffer in place and returns the length without padding: 32 MAC bytes
  // become 44 base64 characters, then 43.
  b64.resize(::jwt::base64_uri_encode(b64.data(), b64.size()));
  return b64;
}

Claims toClaims(const json& payload) {
  Claims c;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    const json& v = it.value();
    if (v.is_string()) {
      c.Set(it.key(), v.get<std::string>());
    } else if (v.is_number_integer() && (v.is_number_unsigned() ? v.get<uint64_t>() <= INT64_MAX : true)) {
      c.Set(it.key(), v.get<int64_t>());
    } else if (v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); })) {
      c.Set(it.key(), v.get<std::vector<std::string>>());
    } else {
      c.Set(it.key(), Claims::Json{v.dump()});  // GetString and GetInt do not see it
    }
  }
  return c;
}

// A NumericDate claim as whole seconds; nullopt when absent; false in the
// pair when present but not a number.
std::pair<bool, std::optional<int64_t>> timeClaim(const json& payload, const char* name) {
  auto it = payload.find(name);
  if (it == payload.end()) return {true, std::nullopt};
  const json& v = *it;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Clamped, not wrapped: a huge "exp" must stay far in the future and not turn negative.
    return {true, u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u)};
  }
  if (v.is_number_integer()) return {true, v.get<int64_t>()};
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Has to precede the cast below, since converting a NaN or an infinity to an integer is
    // undefined.
    if (!std::isfinite(d)) return {false, std::nullopt};
    // 9.2e18 lies a little under 2^63 (about 9.223e18), so what reaches the cast fits in int64_t.
    if (d >= 9.2e18) return {true, INT64_MAX};
    if (d <= -9.2e18) return {true, INT64_MIN};
    // Rounds down on both sides of zero: 1700000000.9 gives 1700000000 and -0.5 gives -1, where a
    // plain cast would give 0.
    return {true, static_cast<int64_t>(std::floor(d))};
  }
  return {false, std::nullopt};
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Runs after the signature has matched. The first failing check decides the code, so a token that
// is both expired and from the wrong issuer reports kExpired.
Verified checkClaims(const json& payload, Claims claims, const VerifyOptions& o) {
  const int64_t now =
      o.now ? *o.now
            : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A negative leeway counts as zero, so it cannot make the time checks stricter.
  const int64_t leeway = o.leeway.count() < 0 ? 0 : o.leeway.count();
  // Moves the claims out of the function, so it may run only once; each use returns at once.
  auto done = [&claims](Error e, std::string m) {
    Verified v = fail(e, std::move(m));
    v.claims = std::move(claims);
    return v;
  };
  auto [exp_ok, exp] = timeClaim(payload, "exp");
  auto [nbf_ok, nbf] = timeClaim(payload, "nbf");
  auto [iat_ok, iat] = timeClaim(payload, "iat");
  // A token that does not parse hands out no claims, signed or not.
  if (!exp_ok || !nbf_ok || !iat_ok) return fail(Error::kMalformed, "token time claim is not a number");
  if (o.require_exp && !exp) return done(Error::kMissingClaim, "token has no \"exp\"");
  if (o.require_iat && !iat) return done(Error::kMissingClaim, "token has no \"iat\"");
  // The limit itself still passes: with "exp" 1700000000 and a leeway of 30, 1700000030 is
  // accepted and 1700000031 is expired. Saturation keeps a clamped "exp" from wrapping into the
  // past.
  if (exp && now > saturatingAdd(*exp, leeway)) return done(Error::kExpired, "token is expired");
  if (nbf && *nbf > saturatingAdd(now, leeway)) return done(Error::kNotYetValid, "token is not valid yet");
  if (iat && *iat > saturatingAdd(now, leeway)) return done(Error::kNotYetValid, "token used before issued");
  // GetString gives nullopt when "iss" is absent or not a text, and that differs from any expected
  // issuer, so such tokens are refused too.
  if (o.issuer && claims.GetString("iss") != *o.issuer) return done(Error::kIssuer, "token issuer is invalid");
  if (o.audience) {
    auto aud = claims.Audience();
    if (std::find(aud.begin(), aud.end(), *o.audience) == aud.end()) {
      return done(Error::kAudience, "token audience is invalid");
    }
  }
  Verified v;
  v.claims = std::move(claims);
  return v;
}

}  // namespace

Result<std::string> SignHs256(const Claims& claims, std::string_view key) {
  if (key.empty()) return Result<std::string>(Code::kInvalid, "jwt: empty signing key");
  if (claims.values().empty()) {
    // cpp-jwt writes an empty claim set as the payload "null", which is no
    // object, so no verifier (ours included) would take the token back.
    auto b64url = [](std::string_view s) {
      std::string b = ::jwt::base64_encode(s.data(), s.size());
      b.resize(::jwt::base64_uri_encode(b.data(), b.size()));
      return b;
    };
    // Uses the header text that the jwt_test wire-format test expects, and signs the joined parts
    // as VerifyHs256 will see them.
    std::string data = b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url("{}");
    auto mac = hs256(key, data);
    if (!mac) return Result<std::string>(Code::kInternal, "jwt: signing failed: HMAC failed");
    return data + "." + *mac;
  }
  try {
    ::jwt::jwt_object obj{::jwt::params::algorithm("HS256"), ::jwt::params::secret(key)};
    // The map yields names in sorted order.
    for (const auto& [name, value] : claims.values()) {
      json j;
      if (const auto* s = std::get_if<std::string>(&value)) {
        j = *s;
      } else if (const auto* i = std::get_if<int64_t>(&value)) {
        j = *i;
      } else if (const auto* l = std::get_if<std::vector<std::string>>(&value)) {
        j = *l;
      } else {
        // With exceptions turned off, bad text gives a discarded value, which lets the error name
        // the claim and carry kInvalid instead of the kInternal of the catch below.
        j = json::parse(std::get<Claims::Json>(value).text, nullptr, false);
        if (j.is_discarded()) return Result<std::string>(Code::kInvalid, "jwt: claim \"" + name + "\" is not JSON");
      }
      obj.payload().add_claim(name, std::move(j), true);
    }
    std::error_code ec;
    // Failures can arrive through ec or as exceptions, so both are turned into a Result.
    std::string token = obj.signature(ec);
    if (ec) return Result<std::string>(Code::kInternal, "jwt: signing failed: " + ec.message());
    return token;
  } catch (const std::exception& e) {
    return Result<std::string>(Code::kInternal, std::string("jwt: signing failed: ") + e.what());
  } catch (...) {
    return Result<std::string>(Code::kInternal, "jwt: signing failed");
  }
}

// The order matters: format, algorithm, signature, and only then the payload. A forged token with
// an old "exp" therefore reports kSignature, not kExpired.
Verified VerifyHs256(std::string_view token, std::string_view key, const VerifyOptions& options) {
  if (key.empty()) return fail(Error::kInvalidKey, "jwt: empty verification key");
  try {
    std::string_view parts[3];
    if (!splitToken(token, parts)) return fail(Error::kMalformed, "token is malformed");
    auto header = jsonObject(parts[0]);
    if (!header) return fail(Error::kMalformed, "token header is malformed");
    auto alg = header->find("alg");
    // An exact, case-sensitive match: a missing "alg", a number, "none" and "hs256" all end here,
    // before any MAC is computed.
    if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
      return fail(Error::kAlgorithm, "token algorithm is not HS256");
    }
    // The MAC covers the header and payload text as received, with the dot between them: parts of
    // 20 and 30 characters give 51. Encoding them again could change the bytes.
    const size_t signed_len = parts[0].size() + 1 + parts[1].size();
    auto mac = hs256(key, token.substr(0, signed_len));
    if (!mac) return fail(Error::kInternal, "jwt: HMAC failed");
    // The sizes must be compared first, as CRYPTO_memcmp reads mac->size() bytes from both sides.
    // An empty signature fails on size. Comparing text also refuses a signature whose last
    // character differs only in its unused bits.
    if (mac->size() != parts[2].size() || CRYPTO_memcmp(mac->data(), parts[2].data(), mac->size()) != 0) {
      return fail(Error::kSignature, "signature is invalid");
    }
    auto payload = jsonObject(parts[1]);
    if (!payload) return fail(Error::kMalformed, "token payload is malformed");
    return checkClaims(*payload, toClaims(*payload), options);
  } catch (...) {
    return fail(Error::kInternal, "jwt: verification failed");
  }
}

// The header must parse but its "alg" is not looked at, so an "alg":"none" token with an empty
// signature decodes with ok() true. Here ok() speaks of the format alone; even an "exp" that is
// not a number passes.
Verified Decode(std::string_view token) {
  try {
    std::string_view parts[3];
    if (!splitToken(token, parts)) return fail(Error::kMalformed, "token is malformed");
    auto header = jsonObject(parts[0]);
    auto payload = jsonObject(parts[1]);
    if (!header || !payload) return fail(Error::kMalformed, "token is malformed");
    Verified v;
    v.claims = toClaims(*payload);
    return v;
  } catch (...) {
    return fail(Error::kInternal, "jwt: decoding failed");
  }
}

}  // namespace platform::jwt
