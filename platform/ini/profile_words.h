// The value forms of the back ends' profiles, stricter and wider than the
// Document getters: booleans are exactly the words below (no other case
// forms), and integers may be hexadecimal ("0x1f") or octal ("017").
//
//   true:  1 t T y true TRUE True yes YES Yes on ON On
//   false: 0 f F n false FALSE False no NO No off OFF Off
//   integers: optional sign, then "0x"/"0X" and hexadecimal digits, or "0"
//   and octal digits, or decimal digits; the whole value, in 64-bit range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/ini/ini.h"

namespace platform::ini {

// kInvalid for anything but the words above.
[[nodiscard]] Result<bool> ParseBoolWord(std::string_view text);
// kInvalid for a malformed number ("08", "0x", "1e3", " 1") or one out of
// the 64-bit range.
[[nodiscard]] Result<int64_t> ParseIntLiteral(std::string_view text);

// A key the caller cannot start without: kNotFound "[section] key: not set"
// when absent or empty, kInvalid "[section] key: 'x' is not a boolean"
// (or "an integer") when it does not parse.
[[nodiscard]] Result<bool> ReadBoolWord(const Document& doc, const std::string& section, const std::string& key);
[[nodiscard]] Result<int64_t> ReadIntLiteral(const Document& doc, const std::string& section, const std::string& key);
// Like ReadIntLiteral, and kInvalid when the value does not fit an int.
[[nodiscard]] Result<int> ReadIntLiteral32(const Document& doc, const std::string& section, const std::string& key);

// A key with a default: `def` when absent, empty or not parsable.
bool BoolWordOr(const Document& doc, const std::string& section, const std::string& key, bool def);
int64_t IntLiteralOr(const Document& doc, const std::string& section, const std::string& key, int64_t def);

}  // namespace platform::ini
