// PBKDF2 through OpenSSL, and constant-time comparison of the hash texts.
#include "mirel/utils/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>
#include <vector>

#include "mirel/utils/hex.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace mirel {
namespace {

// Derives password hashes with PBKDF2 under a process-wide salt and compares them as hex text.
// PasswordMatches derives the hash anew with the current salt and the two constants here, so a
// change to any of the three makes hashes stored earlier stop matching.
constexpr int kIterations = 9999;
// 16 bytes become 32 hex digits.
constexpr size_t kKeyLen = 16;

platform::Mutex& saltMu() {
  static platform::Mutex mu;
  return mu;
}
std::string& salt() REQUIRES(saltMu()) {
  static std::string s(kDefaultPasswordSalt);
  return s;
}

}  // namespace

platform::Status SetPasswordSalt(std::string_view s) {
  bool ok = s.size() == 32;
  // One bad character leaves ok false for the rest of the loop, and the salt is touched only after
  // the whole text has passed.
  for (char c : s) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) return {platform::Code::kInvalid, "password salt must be 32 lower-case hex digits"};
  platform::MutexLock lock(saltMu());
  salt() = std::string(s);
  return platform::Status::Ok();
}

// Returns a copy, so the slow derivation in Pbkdf2 runs without the mutex.
std::string PasswordSalt() {
  platform::MutexLock lock(saltMu());
  return salt();
}

std::string Pbkdf2Hex(std::string_view password, std::string_view s, int iterations, size_t key_len) {
  std::vector<unsigned char> key(key_len);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), iterations,
                        EVP_sha256(), static_cast<int>(key_len), key.data()) != 1)
    return "";
  return HexLower(key.data(), key.size());
}

std::string Pbkdf2(std::string_view password) { return Pbkdf2Hex(password, PasswordSalt(), kIterations, kKeyLen); }

bool HashEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must return
  // first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool PasswordMatches(std::string_view password, std::string_view stored_hash) {
  return HashEqual(Pbkdf2(password), stored_hash);
}

}  // namespace mirel
