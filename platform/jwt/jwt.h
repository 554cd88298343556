// JSON Web Tokens signed and verified with HMAC-SHA256 only. Verification
// is pinned to HS256: "alg":"none", any other algorithm, a foreign key or a
// tampered part is refused before any claim is trusted. Errors are values
// with distinct codes; nothing throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace platform::jwt {

// A claim set. Values are texts, integers or lists of texts; claims of
// other JSON types in a decoded token are kept as their JSON text.
// Serialised with the names in sorted order, so equal claims and key give
// the same token text.
class Claims {
 public:
  struct Json {
    std::string text;  // a value of another JSON type, as JSON
    bool operator==(const Json&) const = default;
  };
  using Value = std::variant<std::string, int64_t, std::vector<std::string>, Json>;

  Claims& Set(const std::string& name, std::string value);
  Claims& Set(const std::string& name, const char* value) { return Set(name, std::string(value)); }
  Claims& Set(const std::string& name, int64_t value);
  Claims& Set(const std::string& name, int value) { return Set(name, static_cast<int64_t>(value)); }
  Claims& Set(const std::string& name, std::vector<std::string> values);
  // Any other JSON value, given as JSON text (e.g. "true"). SignHs256
  // fails with kInvalid when the text is not JSON.
  Claims& Set(const std::string& name, Json value);
  Claims& Remove(const std::string& name);

  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // Typed reads; nullopt when absent or of another type.
  std::optional<std::string> GetString(const std::string& name) const;
  std::optional<int64_t> GetInt(const std::string& name) const;
  std::optional<std::vector<std::string>> GetStringList(const std::string& name) const;
  // "aud" as a list: a text gives one element, a list of texts its
  // elements; absent or any other type gives an empty list.
  std::vector<std::string> Audience() const;

  const std::map<std::string, Value>& values() const { return values_; }
  bool operator==(const Claims&) const = default;

 private:
  std::map<std::string, Value> values_;
};

enum class Error {
  kOk = 0,
  kMalformed,     // not three base64url parts of JSON objects, or a bad claim type
  kAlgorithm,     // header "alg" is not exactly "HS256"
  kSignature,     // the signature does not match the key
  kExpired,       // "exp" has passed
  kNotYetValid,   // "nbf" or "iat" lies in the future
  kIssuer,        // "iss" missing or not the expected one
  kAudience,      // "aud" missing or not naming the expected one
  kMissingClaim,  // a claim the options require is absent
  kInvalidKey,    // empty key
  kInternal,      // the JSON or crypto library failed
};
const char* ErrorName(Error e);

// The outcome of verifying (or decoding) a token.
struct [[nodiscard]] Verified {
  Error error = Error::kOk;
  std::string message;  // for logs; "token is expired" for kExpired
  // The token's claims once its signature checked out (so also for
  // kExpired, kNotYetValid, kIssuer, kAudience, kMissingClaim); empty
  // otherwise. From Decode, the unverified claims.
  Claims claims;

  bool ok() const { return error == Error::kOk; }
  // kInvalid for kMalformed and kInvalidKey, kInternal for kInternal,
  // kAuth for the rest.
  platform::Status status() const;
};

struct VerifyOptions {
  std::optional<std::string> issuer;    // "iss" must equal this
  std::optional<std::string> audience;  // "aud" (text or list) must name this
  bool require_exp = false;             // refuse tokens without "exp"
  bool require_iat = false;             // refuse tokens without "iat"
  // Time claims, when present, are checked: expired when now > exp +
  // leeway; not yet valid when nbf or iat > now + leeway. They must be
  // JSON numbers (kMalformed otherwise).
  std::chrono::seconds leeway{0};
  // The present time in Unix seconds; the system clock when unset.
  std::optional<int64_t> now;
};

// Signs `claims` as a compact token with header {"alg":"HS256","typ":"JWT"}.
// kInvalid for an empty key; kInternal when the library fails.
[[nodiscard]] Result<std::string> SignHs256(const Claims& claims, std::string_view key);

// Verifies a compact token signed with HS256 under `key` (compared in
// constant time), then the time, issuer and audience checks of `options`.
[[nodiscard]] Verified VerifyHs256(std::string_view token, std::string_view key, const VerifyOptions& options = {});

// Reads a token's claims WITHOUT checking its signature or times: only
// for picking the key (e.g. by "iss") before VerifyHs256, never for trust.
// error is kMalformed when it does not parse.
[[nodiscard]] Verified Decode(std::string_view token);

}  // namespace platform::jwt
