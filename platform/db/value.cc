// Conversions between the kinds of a Value.
#include "platform/db/value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform::db {
namespace {

// The whole text as a T, nothing before or after.
template <class T>
std::optional<T> parse(const std::string& s) {
  T v{};
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  // Stopping short of the end fails, so "12abc" gives nullopt. from_chars skips no leading space
  // and takes no plus sign, so " 12" and "+12" fail too.
  if (ec == std::errc() && p == end && !s.empty()) return v;
  return std::nullopt;
}

// A double that is a whole number inside the range of T.
template <class T>
std::optional<T> wholeDouble(double d) {
  // NaN and the infinities go first, because trunc leaves an infinity equal to itself and it would
  // pass as whole.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // The limits as doubles: max() rounds up to 2^63 / 2^64, which is out.
  if (d < static_cast<double>(std::numeric_limits<T>::min()) || d >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::nullopt;
  // The range check has to come before this cast: converting a double that T cannot hold is
  // undefined behaviour.
  return static_cast<T>(d);
}

}  // namespace

std::optional<int64_t> Value::AsInt64() const {
  switch (kind()) {
    case Kind::kNull: return std::nullopt;
    case Kind::kInt: return int_value();
    case Kind::kUint:
      if (uint_value() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(uint_value());
    case Kind::kDouble: return wholeDouble<int64_t>(double_value());
    case Kind::kString: {
      // The integer parse goes first because a double holds only 53 bits: "9007199254740993" would
      // come back through it as 9007199254740992.
      if (auto i = parse<int64_t>(string_value())) return i;
      // MySQL sends DECIMAL results (SUM of integers) as "123" or "123.00".
      if (auto d = parse<double>(string_value())) return wholeDouble<int64_t>(*d);
      return std::nullopt;
    }
    case Kind::kBool: return bool_value() ? 1 : 0;
    case Kind::kTime: return time_value().unix;
  }
  return std::nullopt;
}

std::optional<uint64_t> Value::AsUint64() const {
  switch (kind()) {
    case Kind::kUint: return uint_value();
    case Kind::kDouble: return wholeDouble<uint64_t>(double_value());
    case Kind::kString: {
      // Any leading minus is refused, even "-0", which AsInt64 reads as 0 through its integer
      // parse.
      if (!string_value().empty() && string_value()[0] == '-') return std::nullopt;
      if (auto u = parse<uint64_t>(string_value())) return u;
      if (auto d = parse<double>(string_value())) return wholeDouble<uint64_t>(*d);
      return std::nullopt;
    }
    // NULL, signed integers, bools and times share the AsInt64 path. NULL stays nullopt, and a
    // negative number or a time before 1970 is refused rather than wrapped to a huge value.
    default: {
      auto i = AsInt64();
      if (!i || *i < 0) return std::nullopt;
      return static_cast<uint64_t>(*i);
    }
  }
}

std::optional<double> Value::AsDouble() const {
  switch (kind()) {
    case Kind::kNull: return std::nullopt;
    case Kind::kInt: return static_cast<double>(int_value());
    case Kind::kUint: return static_cast<double>(uint_value());
    case Kind::kDouble: return double_value();
    case Kind::kString: return parse<double>(string_value());
    case Kind::kBool: return bool_value() ? 1.0 : 0.0;
    case Kind::kTime: return static_cast<double>(time_value().unix);
  }
  return std::nullopt;
}

std::optional<bool> Value::AsBool() const {
  if (kind() == Kind::kBool) return bool_value();
  if (kind() == Kind::kString) {
    const std::string& s = string_value();
    if (s == "true" || s == "TRUE") return true;
    if (s == "false" || s == "FALSE") return false;
  }
  // Other text must read as a whole number: "0" is false, "2" is true, while "yes" and "0.5" give
  // nullopt.
  auto i = AsInt64();
  if (!i) return std::nullopt;
  return *i != 0;
}

std::optional<std::string> Value::AsString() const {
  switch (kind()) {
    case Kind::kNull: return std::nullopt;
    case Kind::kInt: return std::to_string(int_value());
    case Kind::kUint: return std::to_string(uint_value());
    case Kind::kDouble: {
      // The shortest form of a double takes at most 24 characters, as in
      // "-2.2250738585072014e-308". to_chars writes no terminating zero, so the string is built
      // from the range up to p.
      char buf[32];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, double_value());
      return std::string(buf, ec == std::errc() ? p : buf);
    }
    case Kind::kString: return string_value();
    case Kind::kBool: return std::string(bool_value() ? "1" : "0");
    case Kind::kTime: return std::to_string(time_value().unix);
  }
  return std::nullopt;
}

std::string Value::DebugString() const {
  switch (kind()) {
    case Kind::kNull: return "NULL";
    case Kind::kString: return "'" + string_value() + "'";
    case Kind::kTime: return "@" + std::to_string(time_value().unix);
    // The dereference relies on NULL being handled above, as AsString returns text for each kind
    // left here. A new kind must keep to that.
    default: return *AsString();
  }
}

}  // namespace platform::db
