// The claim set: typed values kept in name order.
#include "platform/jwt/jwt.h"

namespace platform::jwt {

// Replaces an earlier value of the same name even if it had another type, and returns the object
// so calls can be chained.
Claims& Claims::Set(const std::string& name, std::string value) {
  values_[name] = std::move(value);
  return *this;
}

Claims& Claims::Set(const std::string& name, int64_t value) {
  values_[name] = value;
  return *this;
}

// An empty list is stored as a list, so GetStringList gives an empty list for it and not nullopt.
Claims& Claims::Set(const std::string& name, std::vector<std::string> values) {
  values_[name] = std::move(values);
  return *this;
}

// The text is stored unparsed, and equality compares it as text: "1.0" and "1.00" are different
// claims.
Claims& Claims::Set(const std::string& name, Json value) {
  values_[name] = std::move(value);
  return *this;
}

// Removing a name that is absent does nothing.
Claims& Claims::Remove(const std::string& name) {
  values_.erase(name);
  return *this;
}

// get_if yields a null pointer for another type instead of throwing, so a wrong type and an absent
// name look alike; Has() tells them apart.
std::optional<std::string> Claims::GetString(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

std::optional<int64_t> Claims::GetInt(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  if (const auto* v = std::get_if<int64_t>(&it->second)) return *v;
  return std::nullopt;
}

// A single text is not widened to a list here; Audience() does that for "aud".
std::optional<std::vector<std::string>> Claims::GetStringList(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  if (const auto* v = std::get_if<std::vector<std::string>>(&it->second)) return *v;
  return std::nullopt;
}

// An empty text still gives one element, the empty string.
std::vector<std::string> Claims::Audience() const {
  if (auto s = GetString("aud")) return {*s};
  return GetStringList("aud").value_or(std::vector<std::string>{});
}

// There is no default case, so compilers can warn when a new enumerator lacks a name; "?" is left
// for values outside the enum.
const char* ErrorName(Error e) {
  switch (e) {
    case Error::kOk: return "ok";
    case Error::kMalformed: return "malformed";
    case Error::kAlgorithm: return "algorithm";
    case Error::kSignature: return "signature";
    case Error::kExpired: return "expired";
    case Error::kNotYetValid: return "not_yet_valid";
    case Error::kIssuer: return "issuer";
    case Error::kAudience: return "audience";
    case Error::kMissingClaim: return "missing_claim";
    case Error::kInvalidKey: return "invalid_key";
    case Error::kInternal: return "internal";
  }
  return "?";
}

// The message is dropped for kOk. A new enumerator becomes kAuth unless it gets its own case.
platform::Status Verified::status() const {
  switch (error) {
    case Error::kOk: return {};
    case Error::kMalformed:
    case Error::kInvalidKey: return {Code::kInvalid, message};
    case Error::kInternal: return {Code::kInternal, message};
    default: return {Code::kAuth, message};
  }
}

}  // namespace platform::jwt
