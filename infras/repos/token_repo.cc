// TokenRepo.
#include "infras/repos/token_repo.h"

#include "osvik/utils/log/log.h"

namespace infras::repos {

// Issues and checks HS256 tokens under one key and one clock: New signs with key_, and Validate
// verifies with the same key_ against now_. A single clock reading serves "iat", "exp" and the
// returned expiry, so a token issued at 1000 carries 2800 and is reported with 2800.
domain::repos::Result<domain::repos::IssuedToken> TokenRepo::New(const std::string& subject) {
  int64_t now = now_();
  platform::jwt::Claims claims;
  claims.Set("iss", subject).Set("iat", now).Set("exp", now + kTokenSeconds);
  auto token = platform::jwt::SignHs256(claims, key_);
  if (!token.ok()) return token.status();
  return domain::repos::IssuedToken{std::move(token).value(), now + kTokenSeconds};
}

domain::repos::Result<platform::jwt::Claims> TokenRepo::Validate(const std::string& token) {
  platform::jwt::VerifyOptions opts;
  opts.require_exp = true;
  opts.now = now_();
  auto v = platform::jwt::VerifyHs256(token, key_, opts);
  // A token without "exp" is refused with the plain refusal's text.
  if (v.error == platform::jwt::Error::kMissingClaim) {
    // The verifier's own message goes to the log; the caller gets kUnauthorized instead.
    OSVIK_WARNINGF("token refused: %s\n", v.message);
    return platform::Status(platform::Code::kAuth, kUnauthorized);
  }
  if (!v.ok()) return v.status();
  return std::move(v.claims);
}

}  // namespace infras::repos
