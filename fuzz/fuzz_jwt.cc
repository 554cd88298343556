// libFuzzer target of the token check. Input: one byte of options, then
// either a whole token (even first byte) or a payload that the target signs
// with the right key (odd), so the fuzzer reaches the claim checks.
// Invariants: no library failure (kInternal); a refused token hands out
// claims only for the refusals that come after the signature and the parse
// (expired, not yet valid, issuer, audience, missing claim); a payload signed
// with the key is never refused for its signature or algorithm; an accepted
// token's claims, signed again, verify to the same claims; Decode reads the
// same claims.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/jwt/jwt.h"

using namespace platform::jwt;

namespace {

const std::string kKey = "fuzz-key";

std::string b64url(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string signedToken(std::string_view payload) {
  std::string data = b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return data + "." + b64url(std::string_view(reinterpret_cast<char*>(mac), len));
}

bool claimsAllowed(Error e) {
  return e == Error::kOk || e == Error::kExpired || e == Error::kNotYetValid || e == Error::kIssuer ||
         e == Error::kAudience || e == Error::kMissingClaim;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const uint8_t bits = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool signs = bits & 1;
  const std::string token = signs ? signedToken(rest) : std::string(rest);

  VerifyOptions o;
  o.now = 1700000000;
  if (bits & 2) o.issuer = "iss";
  if (bits & 4) o.audience = "aud";
  o.require_exp = bits & 8;
  o.require_iat = bits & 16;
  o.leeway = std::chrono::seconds((bits & 32) ? 60 : ((bits & 64) ? -5 : 0));

  Verified v = VerifyHs256(token, kKey, o);
  if (v.error == Error::kInternal) std::abort();
  if (!claimsAllowed(v.error) && !v.claims.values().empty()) std::abort();
  if (signs && (v.error == Error::kSignature || v.error == Error::kAlgorithm)) std::abort();
  (void)v.status();

  Verified d = Decode(token);
  if (d.error == Error::kInternal) std::abort();
  if (claimsAllowed(v.error) && (!d.ok() || !(d.claims == v.claims))) std::abort();

  if (v.ok()) {
    platform::Result<std::string> again = SignHs256(v.claims, kKey);
    if (!again.ok()) std::abort();
    Verified w = VerifyHs256(*again, kKey, o);
    if (!w.ok() || !(w.claims == v.claims)) std::abort();
  }
  return 0;
}
