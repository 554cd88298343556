// Deployment secrets of the library (auth salt, key-derivation constant,
// default key of encryption types 3 and 4) and its fixed key constants.
// Set once by kesto_global_init_with; read by the auth and key code.
#pragma once

#include <cstddef>
#include <string>

#include "kesto/kesto.h"

namespace kesto {

inline constexpr size_t kKeyAreaBytes = 64;     // a session's key and IV areas
inline constexpr size_t kMaxSettingText = 255;  // salt and key constant
inline constexpr size_t kMaxDefaultKey = 32;    // AES-256 key bytes

// Fixed IV of per-file keys (16 letters and digits); it has no effect in the
// ECB modes the transfer uses.
extern const char kFixedIv[];

// Replaces the settings given (null or empty members keep their value):
// 0, or KESTO_ERR_INVALID with nothing changed when a member is too long.
int ApplySettings(const KestoSettings& settings);

// Restores the built-in values (tests).
void ResetSettings();

// Copies of the current values; thread-safe.
std::string AuthSalt();
std::string KeyConstant();

// Fills a new session's 64-byte key and IV areas: the default key and the
// default IV, each zero-padded.
void FillDefaultKey(unsigned char* key, unsigned char* iv);

}  // namespace kesto
