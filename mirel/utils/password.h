// The administrator password hash: PBKDF2-HMAC-SHA256, 9999 iterations,
// 16-byte key as 32 lower-case hex digits, under one deployment-wide salt.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mirel {

// The salt a fresh process uses: 32 lower-case hexadecimal characters,
// whose ASCII bytes are the salt.
inline constexpr std::string_view kDefaultPasswordSalt = "6f1c2e9a4b7d03f58e2a9c61d4b70e35";

// Replaces the process's salt. It must equal the salt that produced the
// stored hashes. Fails (and keeps the salt) unless `salt` is 32 lower-case
// hexadecimal characters. Thread-safe; meant for start-up.
[[nodiscard]] platform::Status SetPasswordSalt(std::string_view salt);
std::string PasswordSalt();

// PBKDF2-HMAC-SHA256(password, PasswordSalt(), 9999, 16 bytes) in hex.
std::string Pbkdf2(std::string_view password);

// The same derivation with explicit parameters; the key in lower-case hex,
// or "" when OpenSSL refuses the parameters.
std::string Pbkdf2Hex(std::string_view password, std::string_view salt, int iterations, size_t key_len);

// Whether Pbkdf2(password) equals the stored hash text, compared in constant
// time. Hex case matters as in a text comparison.
bool PasswordMatches(std::string_view password, std::string_view stored_hash);

// Constant-time equality of two hash texts (the length is not secret).
bool HashEqual(std::string_view a, std::string_view b);

}  // namespace mirel
