// Number and text conversions of the mirel helpers. They never fail
// loudly: a bad input is logged where noted and turned into a neutral result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include <nlohmann/json_fwd.hpp>

namespace mirel {

// Decimal text to the machine integer (64-bit here). "" gives 0 silently.
// Otherwise an optional sign and decimal digits; anything else gives 0 and a
// number out of range the nearest limit, both reported through
// CheckErr(kCheckLog).
long Atoi(std::string_view text);
int64_t Atoi64(std::string_view text);

std::string Itoa(long n);
std::string Itoa64(int64_t n);

// x rounded to an integer, an exact half to the even neighbour, written with
// no fractional digits ("2" for 2.5, "4" for 3.5). "NaN", "+Inf", "-Inf".
std::string F64toa(double x);

// n in decimal, left-padded with zeros to `width` characters; the minus sign
// counts towards the width (-5, 3 -> "-05").
std::string ItoaZero(int64_t n, int width);

// The JSON text of `value`; "" for a null value or when the value cannot be
// encoded (invalid UTF-8), the reason logged at error level.
std::string ObjToStr(const nlohmann::json& value);

// Each value's text followed by ",": integers in decimal, texts unchanged,
// nullptr / std::nullopt as "<nil>", any other value by its type name
// (for example "double"). No values give "".
template <class... Ts>
std::string Args2Str(const Ts&... values);

// Characters [start, end) of a UTF-8 text, counted in code points (an
// invalid byte counts as one). "" when start < 0, start > end or end is past
// the length.
std::string Substring(std::string_view text, long start, long end);

// The text without leading and trailing Unicode white space.
std::string NvlStr(std::string_view text);

// The number of code points (an invalid byte counts as one).
long Len(std::string_view text);

// ^[a-zA-Z0-9._-]+@[a-zA-Z0-9_-]+(\.[a-zA-Z0-9_-]+)+$
bool IsEmail(std::string_view text);

// One or more of letters, digits and ~!@#%&_<>,/|{}\.+$*()^?[]
bool IsLetterNumber(std::string_view text);

// The readable name of a type ("double", "std::vector<int, ...>").
std::string TypeName(const std::type_info& type);

namespace convert_detail {

template <class T>
void appendArg(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += "bool";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    out += "<nil>";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(v);
  } else {
    out += TypeName(typeid(T));
  }
  out += ',';
}

}  // namespace convert_detail

template <class... Ts>
std::string Args2Str(const Ts&... values) {
  std::string out;
  (convert_detail::appendArg(out, values), ...);
  return out;
}

}  // namespace mirel
