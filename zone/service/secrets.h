// Secrets of the node registry: random keys and passwords, the salted
// verifier the zone keeps instead of a node's password, and comparisons
// that take the same time whatever the texts hold.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace zone::service {

// `bytes` bytes from the system's cryptographic random source as 2 * bytes
// lower-case hexadecimal characters. kInternal when the source fails.
[[nodiscard]] platform::Result<std::string> RandomHex(size_t bytes);

// The stored form of a password: "pbkdf2-sha256$<iterations>$<salt hex>$<key
// hex>", PBKDF2-HMAC-SHA256 with a new random 16-byte salt and a 32-byte
// key. kInternal when the random source or the derivation fails.
inline constexpr int kPasswordIterations = 10000;
[[nodiscard]] platform::Result<std::string> MakePasswordVerifier(std::string_view password,
                                                                 int iterations = kPasswordIterations);
// Whether `password` matches `verifier`, the key compared in constant time.
// False for a verifier that is not of the form above.
bool VerifyPassword(std::string_view password, std::string_view verifier);

// Equality of two secrets in time that depends on neither's content nor
// length (both are hashed first).
bool SecretEqual(std::string_view a, std::string_view b);

}  // namespace zone::service
