// One SQL value: what a statement binds and what a result cell holds.
// Values always travel as bound parameters, never as SQL text.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::db {

// A point in time as Unix seconds, bound as a DATETIME. Written in the
// database's time zone setting (Config::utc), read back the same way.
struct Time {
  int64_t unix = 0;
  friend bool operator==(Time, Time) = default;
};

// SQL NULL.
struct Null {};
inline constexpr Null kNull{};

class Value {
 public:
  enum class Kind : uint8_t { kNull, kInt, kUint, kDouble, kString, kBool, kTime };

  Value() = default;        // NULL
  Value(Null) {}            // NOLINT(implicit)
  Value(std::nullopt_t) {}  // NOLINT(implicit)
  Value(bool b) : v_(b) {}  // NOLINT(implicit)
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) Value(T i) : v_(static_cast<int64_t>(i)) {}  // NOLINT(implicit)
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T u) : v_(static_cast<uint64_t>(u)) {}  // NOLINT(implicit)
  Value(double d) : v_(d) {}                                                     // NOLINT(implicit)
  Value(float f) : v_(static_cast<double>(f)) {}                                 // NOLINT(implicit)
  Value(std::string s) : v_(std::move(s)) {}                                     // NOLINT(implicit)
  Value(std::string_view s) : v_(std::string(s)) {}                              // NOLINT(implicit)
  Value(const char* s) : v_(std::string(s)) {}                                   // NOLINT(implicit)
  Value(Time t) : v_(t) {}                                                       // NOLINT(implicit)
  // An empty optional is NULL.
  template <class T>
  Value(const std::optional<T>& o) {  // NOLINT(implicit)
    if (o) *this = Value(*o);
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  // Typed reads with the usual conversions (a numeric text reads as a
  // number, a whole double as an integer, a bool as 0/1, a Time as its Unix
  // seconds). nullopt for NULL and for a value that does not convert
  // exactly (out of range, fractional, not a number).
  std::optional<int64_t> AsInt64() const;
  std::optional<uint64_t> AsUint64() const;
  std::optional<double> AsDouble() const;
  std::optional<bool> AsBool() const;
  // Numbers in decimal (doubles in the shortest exact form), bools "1"/"0",
  // a Time as its Unix seconds. nullopt only for NULL.
  std::optional<std::string> AsString() const;

  // REQUIRES: the matching kind().
  int64_t int_value() const { return std::get<int64_t>(v_); }
  uint64_t uint_value() const { return std::get<uint64_t>(v_); }
  double double_value() const { return std::get<double>(v_); }
  const std::string& string_value() const { return std::get<std::string>(v_); }
  bool bool_value() const { return std::get<bool>(v_); }
  Time time_value() const { return std::get<Time>(v_); }

  // For tests and logs: NULL, numbers, 'text' (not escaped), @<unix>.
  std::string DebugString() const;

  friend bool operator==(const Value& a, const Value& b) = default;

 private:
  // Order matches Kind.
  std::variant<std::monostate, int64_t, uint64_t, double, std::string, bool, Time> v_;
};

}  // namespace platform::db
