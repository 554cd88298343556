// Trimming of request texts before their lengths are checked: the
// surrounding ASCII white space (blank, tab, line breaks, vertical tab,
// form feed) goes, inner white space stays.
#pragma once

#include <string>
#include <string_view>

namespace bll::ops {

inline std::string TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
}

}  // namespace bll::ops
