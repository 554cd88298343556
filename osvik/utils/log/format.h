// printf-style formatting of typed operands: the C verbs plus %v (default
// form), %+v (records with field names), %t (true/false), %q and %+q (quoted
// text). Operands are checked at run time; nothing here can overrun a buffer.
//
// Verbs: %v %s (any operand, default form), %d %i %u %x %X %o %O %b %c %q %U
// (integers), %e %E %f %F %g %G (floating point), %t (bool), %p (pointers),
// %q %x %X (text), %% (a percent sign). Flags "+-# 0", width and precision
// (digits or '*') work as in C; the C length modifiers h, hh, l, ll, z, j
// are accepted and ignored. A verb that does not fit its operand prints
// "%!d(string=abc)", a missing operand "%!d(MISSING)", and operands left
// over "%!(EXTRA int=1, string=x)".
//
// Operand types: bool, char, every integer and floating type, enums (as
// their number), text (std::string, std::string_view, const char*), raw
// pointers, platform::Status (its message, "<nil>" when ok), ranges
// ("[a b c]"), maps ("map[k:v]"), types with a `String()` or `ToString()`
// method, and any type with an ADL function
//     void AppendLogValue(std::string* out, const T& v, const FormatSpec& spec);
// which a record uses to print its fields when spec.plus is set (%+v).
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/result.h"

namespace osvik::log {

// One parsed conversion: flags, width and precision (-1 when absent) and the
// verb letter.
struct FormatSpec {
  char verb = 'v';
  bool plus = false;   // '+'
  bool minus = false;  // '-'
  bool sharp = false;  // '#'
  bool space = false;  // ' '
  bool zero = false;   // '0'
  int width = -1;
  int precision = -1;
};

namespace fmt_internal {

// A type-erased operand. It refers to the caller's object, which outlives
// the formatting call.
struct Arg {
  enum class Kind : uint8_t { kBool, kChar, kInt, kUint, kDouble, kString, kPointer, kCustom };
  using CustomFn = void (*)(std::string* out, const void* obj, const FormatSpec& spec);

  Kind kind;
  const char* type_name;  // shown in "%!verb(type=value)"
  union {
    bool b;
    char c;
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    struct {
      const char* data;
      size_t size;
    } s;
    struct {
      const void* obj;
      CustomFn fn;
    } custom;
  };
};

// Formats one operand under one spec (the verb included).
void AppendArg(std::string* out, const Arg& arg, const FormatSpec& spec);

template <class T>
concept HasAdlLogValue = requires(std::string* out, const T& v, const FormatSpec& spec) {
  AppendLogValue(out, v, spec);
};
template <class T>
concept HasString = requires(const T& v) {
  std::string_view(v.String());
};
template <class T>
concept HasToString = requires(const T& v) {
  std::string_view(v.ToString());
};
template <class T>
concept PairLike = requires(const T& v) {
  v.first;
  v.second;
};
template <class T>
concept Range = requires(const T& v) {
  std::begin(v);
  std::end(v);
};

template <class T>
Arg MakeArg(const T& v);

template <class T>
void appendCustom(std::string* out, const void* obj, const FormatSpec& spec);

template <class T>
void appendRange(std::string* out, const T& range, const FormatSpec& spec) {
  using Elem = std::remove_cvref_t<decltype(*std::begin(range))>;
  constexpr bool kMap = PairLike<Elem>;
  out->append(kMap ? "map[" : "[");
  bool first = true;
  for (const auto& e : range) {
    if (!first) out->push_back(' ');
    first = false;
    if constexpr (kMap) {
      AppendArg(out, MakeArg(e.first), spec);
      out->push_back(':');
      AppendArg(out, MakeArg(e.second), spec);
    } else {
      AppendArg(out, MakeArg(e), spec);
    }
  }
  out->push_back(']');
}

// Text of a String()/ToString() type formatted under the verb as text.
void AppendStringer(std::string* out, std::string_view text, const FormatSpec& spec);

template <class T>
void appendCustom(std::string* out, const void* obj, const FormatSpec& spec) {
  const T& v = *static_cast<const T*>(obj);
  if constexpr (HasAdlLogValue<T>) {
    AppendLogValue(out, v, spec);
  } else if constexpr (HasString<T>) {
    AppendStringer(out, v.String(), spec);
  } else if constexpr (HasToString<T>) {
    AppendStringer(out, v.ToString(), spec);
  } else if constexpr (PairLike<T>) {
    AppendArg(out, MakeArg(v.first), spec);
    out->push_back(':');
    AppendArg(out, MakeArg(v.second), spec);
  } else {
    static_assert(Range<T>, "operand type cannot be formatted: give it String() or AppendLogValue");
    appendRange(out, v, spec);
  }
}

template <class T>
Arg MakeArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = Arg::Kind::kBool, a.type_name = "bool", a.b = v;
  } else if constexpr (std::is_same_v<U, char>) {
    a.kind = Arg::Kind::kChar, a.type_name = "char", a.c = v;
  } else if constexpr (std::is_enum_v<U>) {
    return MakeArg(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = Arg::Kind::kInt, a.type_name = "int", a.i = v;
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = Arg::Kind::kUint, a.type_name = "uint", a.u = v;
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Arg::Kind::kDouble, a.type_name = "float", a.d = static_cast<double>(v);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    std::string_view s = v ? std::string_view(v) : std::string_view("<nil>");
    a.kind = Arg::Kind::kString, a.type_name = "string", a.s = {s.data(), s.size()};
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    std::string_view s = v;
    a.kind = Arg::Kind::kString, a.type_name = "string", a.s = {s.data(), s.size()};
  } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
    a.kind = Arg::Kind::kPointer, a.type_name = "pointer", a.p = static_cast<const void*>(v);
  } else if constexpr (std::is_same_v<U, platform::Status>) {
    std::string_view s = v.ok() ? std::string_view("<nil>") : std::string_view(v.message());
    a.kind = Arg::Kind::kString, a.type_name = "error", a.s = {s.data(), s.size()};
  } else {
    a.kind = Arg::Kind::kCustom, a.type_name = "value", a.custom = {&v, &appendCustom<U>};
  }
  return a;
}

void VFormat(std::string* out, std::string_view format, std::span<const Arg> args);
// Default forms separated as by plain printing: a blank between two operands
// when neither is text (ln: a blank between every two, and a final newline).
void VPrint(std::string* out, std::span<const Arg> args, bool ln);

}  // namespace fmt_internal

// Appends the formatted text to *out.
template <class... A>
void Appendf(std::string* out, std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    fmt_internal::VFormat(out, format, {});
  } else {
    const fmt_internal::Arg list[] = {fmt_internal::MakeArg(args)...};
    fmt_internal::VFormat(out, format, list);
  }
}

// Returns the formatted text.
template <class... A>
[[nodiscard]] std::string Sprintf(std::string_view format, const A&... args) {
  std::string out;
  Appendf(&out, format, args...);
  return out;
}

// Appends the operands' default forms; see fmt_internal::VPrint.
template <class... A>
void AppendPrint(std::string* out, bool ln, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    fmt_internal::VPrint(out, {}, ln);
  } else {
    const fmt_internal::Arg list[] = {fmt_internal::MakeArg(args)...};
    fmt_internal::VPrint(out, list, ln);
  }
}

// Text quoted with Go-style escapes; ascii_only also escapes every non-ASCII
// character as \uXXXX or \UXXXXXXXX (%+q).
void AppendQuoted(std::string* out, std::string_view text, bool ascii_only);

}  // namespace osvik::log
