// Number and text conversions: decimal parsing with limits, rounding,
// padding, UTF-8 aware slicing and trimming, and two character-class checks.
#include "mirel/utils/convert.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "mirel/utils/check_err.h"
#include "mirel/utils/log.h"

namespace mirel {
namespace {

// Parses an optional sign and decimal digits into [lo, hi]. On failure
// reports the reason through CheckErr from `where` and returns 0, or the
// nearest limit when the digits are fine but out of range.
int64_t parseDecimal(std::string_view text, int64_t lo, int64_t hi, const char* fn, std::source_location where) {
  if (text.empty()) return 0;
  size_t i = 0;
  bool neg = false;
  if (text[0] == '+' || text[0] == '-') {
    neg = text[0] == '-';
    i = 1;
  }
  auto fail = [&](const char* why) {
    CheckErr(
        platform::Status(platform::Code::kInvalid, std::string(fn) + ": parsing \"" + std::string(text) + "\": " + why),
        kCheckLog, where);
  };
  if (i == text.size()) {
    fail("invalid syntax");
    return 0;
  }
  // Accumulate as a negative number so that the lowest value fits.
  int64_t acc = 0;
  bool range = false;
  const int64_t limit = neg ? lo : -hi;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') {
      fail("invalid syntax");
      return 0;
    }
    int d = c - '0';
    if (range) continue;
    // (limit + d) / 10 truncates toward zero: the least acc that still fits.
    if (acc < (limit + d) / 10) {
      range = true;
      continue;
    }
    acc = acc * 10 - d;
  }
  if (range) {
    fail("value out of range");
    return neg ? lo : hi;
  }
  return neg ? acc : -acc;
}

// Length of the UTF-8 sequence at text[i]; 1 for an invalid byte.
size_t seqLen(std::string_view text, size_t i, char32_t* cp) {
  auto b = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  char32_t c = 0;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07;
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  if (i + n > text.size()) {
    *cp = 0xFFFD;
    return 1;
  }
  for (size_t k = 1; k < n; ++k) {
    auto t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) {
      *cp = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (t & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    *cp = 0xFFFD;
    return 1;
  }
  *cp = c;
  return n;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A run of one or more [a-zA-Z0-9_-] (and '.' when allowed).
bool isWordRun(std::string_view s, bool dot) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAlnum(c) && c != '_' && c != '-' && !(dot && c == '.')) return false;
  }
  return true;
}

}  // namespace

long Atoi(std::string_view text) {
  return parseDecimal(text, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(), "Atoi",
                      std::source_location::current());
}

int64_t Atoi64(std::string_view text) {
  return parseDecimal(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "Atoi64",
                      std::source_location::current());
}

std::string Itoa(long n) { return std::to_string(n); }
std::string Itoa64(int64_t n) { return std::to_string(n); }

std::string F64toa(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  // printf rounds exact halves to even under the default rounding mode.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.0f", x);
  return buf;
}

std::string ItoaZero(int64_t n, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%0*lld", width < 0 ? 0 : (width > 40 ? 40 : width), static_cast<long long>(n));
  return buf;
}

std::string ObjToStr(const nlohmann::json& value) {
  if (value.is_null()) return "";
  try {
    return value.dump();
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string("ObjToStr: ") + e.what());
    return "";
  }
}

std::string Substring(std::string_view text, long start, long end) {
  if (start < 0 || start > end) return "";
  size_t i = 0, from = std::string_view::npos;
  long pos = 0;
  char32_t cp;
  while (true) {
    if (pos == start) from = i;
    if (pos == end) return std::string(text.substr(from, i - from));
    if (i >= text.size()) return "";
    i += seqLen(text, i, &cp);
    ++pos;
  }
}

std::string NvlStr(std::string_view text) {
  size_t b = 0, e = text.size();
  char32_t cp;
  while (b < e) {
    size_t n = seqLen(text, b, &cp);
    if (!isUnicodeSpace(cp)) break;
    b += n;
  }
  // Walk forward to find the last non-space sequence end.
  size_t last = b;
  for (size_t i = b; i < e;) {
    size_t n = seqLen(text, i, &cp);
    i += n;
    if (!isUnicodeSpace(cp)) last = i;
  }
  return std::string(text.substr(b, last - b));
}

long Len(std::string_view text) {
  long n = 0;
  char32_t cp;
  for (size_t i = 0; i < text.size(); i += seqLen(text, i, &cp)) ++n;
  return n;
}

bool IsEmail(std::string_view text) {
  auto at = text.find('@');
  if (at == std::string_view::npos) return false;
  if (!isWordRun(text.substr(0, at), true)) return false;
  std::string_view domain = text.substr(at + 1);
  // At least two labels, each a non-empty run without dots.
  int labels = 0;
  while (true) {
    auto dot = domain.find('.');
    if (!isWordRun(domain.substr(0, dot), false)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    domain = domain.substr(dot + 1);
  }
  return labels >= 2;
}

bool IsLetterNumber(std::string_view text) {
  static constexpr std::string_view kMarks = "~!@#%&_<>,/|{}\\.+$*()^?[]";
  if (text.empty()) return false;
  for (char c : text) {
    if (!isAlnum(c) && kMarks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace mirel
