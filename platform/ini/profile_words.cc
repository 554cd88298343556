// Boolean words and integer literals of the back ends' profiles.
#include "platform/ini/profile_words.h"

#include <array>
#include <charconv>
#include <limits>

namespace platform::ini {
namespace {

// Turns profile text into booleans and integers in two layers. The Parse functions work on bare
// text; the Read functions fetch the value from a Document, treat an empty one as not set, and
// replace the parser's message with one naming section and key. The Or functions sit on top and
// swap any failure for the default, so a mistyped value goes unreported there.
constexpr std::array<std::string_view, 13> kTrue = {"1",   "t",   "T",   "y",  "true", "TRUE", "True",
                                                    "yes", "YES", "Yes", "on", "ON",   "On"};
constexpr std::array<std::string_view, 13> kFalse = {"0",  "f",  "F",  "n",   "false", "FALSE", "False",
                                                     "no", "NO", "No", "off", "OFF",   "Off"};

bool isWord(std::string_view text, const std::array<std::string_view, 13>& words) {
  for (auto w : words) {
    if (text == w) return true;
  }
  return false;
}

Status notSet(const std::string& section, const std::string& key) {
  return {Code::kNotFound, "[" + section + "] " + key + ": not set"};
}

Status notA(const std::string& section, const std::string& key, const std::string& value, const char* kind) {
  return {Code::kInvalid, "[" + section + "] " + key + ": '" + value + "' is not " + kind};
}

}  // namespace

Result<bool> ParseBoolWord(std::string_view text) {
  if (isWord(text, kTrue)) return true;
  if (isWord(text, kFalse)) return false;
  return Result<bool>(Code::kInvalid, "'" + std::string(text) + "' is not a boolean");
}

Result<int64_t> ParseIntLiteral(std::string_view text) {
  auto bad = [&] { return Result<int64_t>(Code::kInvalid, "'" + std::string(text) + "' is not an integer"); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The prefix is looked for after the sign, so "-0x10" is -16. A lone "0" is too short for either
  // branch and stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    // "010" leaves "10" in base 8, which is 8; "08" leaves "8", which is no octal digit and fails
    // below.
    base = 8;
    s.remove_prefix(1);
  }
  // Catches "", "-" and "0x", where no digits remain.
  if (s.empty()) return bad();
  // Magnitude first, so that the most negative value still parses.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // For an unsigned target from_chars takes no sign, blank or prefix, so "--1" and "0x-1" fail
  // outright. "1e3" stops at the 'e', which the end check rejects; values beyond 64 bits set ec.
  if (ec != std::errc() || end != s.data() + s.size()) return bad();
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return bad();
    // A magnitude of 2^63 does not fit int64_t, so it cannot be cast and then negated; the minimum
    // is returned directly.
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return bad();
  return static_cast<int64_t>(magnitude);
}

Result<bool> ReadBoolWord(const Document& doc, const std::string& section, const std::string& key) {
  auto v = doc.Find(section, key);
  // A line such as "key =" counts as missing, not as false.
  if (!v || v->empty()) return notSet(section, key);
  auto b = ParseBoolWord(*v);
  if (!b.ok()) return notA(section, key, *v, "a boolean");
  return *b;
}

Result<int64_t> ReadIntLiteral(const Document& doc, const std::string& section, const std::string& key) {
  auto v = doc.Find(section, key);
  if (!v || v->empty()) return notSet(section, key);
  auto n = ParseIntLiteral(*v);
  if (!n.ok()) return notA(section, key, *v, "an integer");
  return *n;
}

Result<int> ReadIntLiteral32(const Document& doc, const std::string& section, const std::string& key) {
  auto n = ReadIntLiteral(doc, section, key);
  if (!n.ok()) return n.status();
  if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
    // Find can be dereferenced unchecked because ReadIntLiteral has just succeeded on the same
    // key. For example, 0x7fffffffffff passes the 64-bit parse and is refused here.
    return notA(section, key, *doc.Find(section, key), "an integer in range");
  }
  return static_cast<int>(*n);
}

bool BoolWordOr(const Document& doc, const std::string& section, const std::string& key, bool def) {
  return ReadBoolWord(doc, section, key).value_or(def);
}

int64_t IntLiteralOr(const Document& doc, const std::string& section, const std::string& key, int64_t def) {
  return ReadIntLiteral(doc, section, key).value_or(def);
}

}  // namespace platform::ini
