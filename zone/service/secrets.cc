// Random keys, password verifiers and constant-time comparison.
#include "zone/service/secrets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <vector>

#include "mirel/utils/password.h"

namespace zone::service {

namespace {

// Passwords are kept as self-describing text: making a verifier draws a salt, derives a key and
// joins scheme, iteration count, salt and key with "$", and checking one splits that text and
// derives again with the values found in it. Raising the default iteration count therefore leaves
// stored verifiers usable. Failures while making a secret come back as a status, whereas checking
// answers plain false.
constexpr std::string_view kVerifierScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

// Empty parts are kept, so n dollar signs give n + 1 parts and "a$$b" gives "a", "" and "b". The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> splitDollar(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find('$', start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

platform::Result<std::string> RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) {
    return platform::Status(platform::Code::kInternal, "random source failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

platform::Result<std::string> MakePasswordVerifier(std::string_view password, int iterations) {
  auto salt = RandomHex(kSaltBytes);
  if (!salt.ok()) return salt.status();
  // The salt goes in as its 32 hexadecimal characters, not as the 16 bytes behind them.
  // VerifyPassword likewise passes the stored text undecoded; both must agree or no password would
  // match.
  std::string key = mirel::Pbkdf2Hex(password, *salt, iterations, kKeyBytes);
  if (key.empty()) return platform::Status(platform::Code::kInternal, "password derivation failed");
  return std::string(kVerifierScheme) + "$" + std::to_string(iterations) + "$" + *salt + "$" + key;
}

bool VerifyPassword(std::string_view password, std::string_view verifier) {
  auto parts = splitDollar(verifier);
  if (parts.size() != 4 || parts[0] != kVerifierScheme || parts[2].empty() || parts[3].empty()) return false;
  int iterations = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // The whole field must be a number: "10000x" parses but stops early, so it is refused.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1) return false;
  // The key length comes from the stored text, two characters a byte: 64 characters ask for 32
  // bytes.
  std::string key = mirel::Pbkdf2Hex(password, parts[2], iterations, parts[3].size() / 2);
  return !key.empty() && mirel::HashEqual(key, parts[3]);
}

bool SecretEqual(std::string_view a, std::string_view b) {
  unsigned char da[SHA256_DIGEST_LENGTH];
  unsigned char db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

}  // namespace zone::service
