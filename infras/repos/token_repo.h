// The sign-in tokens of the administration back ends: HS256 tokens with
// "iss" (the subject), "iat" and "exp" (30 minutes later).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "domain/repos/repositories.h"

namespace infras::repos {

constexpr int64_t kTokenSeconds = 1800;

class TokenRepo final : public domain::repos::ITokenRepo {
 public:
  // key: the system id followed by the program's key suffix, built by the
  // program's start-up. now: Unix seconds.
  TokenRepo(std::string key, std::function<int64_t()> now) : key_(std::move(key)), now_(std::move(now)) {}

  domain::repos::Result<domain::repos::IssuedToken> New(const std::string& subject) override;
  // The refusal's text of a token without "exp".
  static constexpr const char* kUnauthorized = "unauthorized";

  // Only HS256 with this key, "exp" required and not passed; any failure
  // answers kAuth (kInvalid for a malformed token) and no claims. The
  // failure's text is the refusal's: the verifier's, and kUnauthorized
  // for a token without "exp".
  domain::repos::Result<platform::jwt::Claims> Validate(const std::string& token) override;

 private:
  std::string key_;
  std::function<int64_t()> now_;
};

}  // namespace infras::repos
