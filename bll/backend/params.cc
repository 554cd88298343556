// Paging, flags, operation codes and sort keys from the query.
#include "bll/backend/params.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "infras/repos/list_statement.h"

namespace bll::backend {
namespace {

// Turns query texts into numbers, flags, operation codes and checked sort keys, or into errors the
// caller can pass on. ParseInt is the base: it returns a number or a message, which GetPagination
// and ParseInteger wrap as invalid-param errors. GetBoolean reads unknown text as false where
// ParseStrictBool refuses it. The functions share no changing state.
const char* kInvalidPagination = "invalid pagination params";

}  // namespace

// The sign is taken off first and the digits are read unsigned, because the magnitude of INT64_MIN
// does not fit in int64_t.
std::variant<int64_t, std::string> ParseInt(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // Syntax is judged before range, so an overlong number followed by "x" is a syntax error; a lone
  // sign leaves s empty and fails here too.
  if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size()) {
    return "strconv.ParseInt: parsing \"" + text + "\": invalid syntax";
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return "strconv.ParseInt: parsing \"" + text + "\": value out of range";
  }
  // For "-9223372036854775808" the magnitude is kMax + 1, which cannot be negated as int64_t, so
  // INT64_MIN is returned directly.
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

namespace {

bool isName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

PaginationResult GetPagination(const platform::http::Request& req) {
  std::string no = req.Query("page_no");
  std::string size = req.Query("page_size");
  // Both parameters or neither: page_no=2 without page_size is refused, while none at all means no
  // paging and no error.
  if (no.empty() && size.empty()) return {};
  if (no.empty() || size.empty()) return {std::nullopt, bll::NewInvalidParamError(kInvalidPagination)};
  auto n = ParseInt(no);
  if (auto* e = std::get_if<std::string>(&n)) return {std::nullopt, bll::NewInvalidParamError(*e)};
  auto s = ParseInt(size);
  if (auto* e = std::get_if<std::string>(&s)) return {std::nullopt, bll::NewInvalidParamError(*e)};
  Pagination p{std::get<int64_t>(n), std::get<int64_t>(s)};
  if (!p.Valid()) return {std::nullopt, bll::NewInvalidParamError(kInvalidPagination)};
  // A page whose offset does not fit in 64 bits would wrap to another page.
  if (p.page_no - 1 > INT64_MAX / p.page_size) {
    // With page_size 10 the largest accepted page_no - 1 is 922337203685477580; dividing keeps the
    // test itself from overflowing.
    return {std::nullopt, bll::NewInvalidParamError(kInvalidPagination)};
  }
  return {p, std::nullopt};
}

bll::Outcome<int64_t> ParseInteger(const std::string& text) {
  auto n = ParseInt(text);
  if (auto* e = std::get_if<std::string>(&n)) return bll::NewInvalidParamError(*e);
  return std::get<int64_t>(n);
}

bll::Outcome<bool> ParseStrictBool(const std::string& text) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return bll::NewInvalidParamError("strconv.ParseBool: parsing \"" + text + "\": invalid syntax");
}

bool GetBoolean(const std::string& value) {
  std::string v = lower(value);
  return v == "1" || v == "t" || v == "true" || v == "y" || v == "yes";
}

bll::Outcome<int64_t> GetOperation(const std::string& value) {
  // Codes are case-sensitive: "U" is refused.
  if (value == "u") return int64_t{1};
  if (value == "d") return int64_t{2};
  return bll::NewInvalidParamError("unknown op");
}

std::optional<bll::Error> CheckSortKey(const std::string& key) {
  std::string_view s = key;
  bool descending = !s.empty() && s[0] == '-';
  if (descending) s.remove_prefix(1);
  // Everything after the first blank is the direction: "name DESC" passes, "name asc x" does not.
  size_t blank = s.find(' ');
  std::string_view column = s.substr(0, blank);
  if (blank != std::string_view::npos) {
    std::string direction = lower(std::string(s.substr(blank + 1)));
    // The repositories read "-" or a direction, never both.
    if (descending || (direction != "asc" && direction != "desc")) return bll::ErrInvalidParam;
  }
  // Only the first dot splits, so "a.b.c" fails because isName refuses the dot in "b.c".
  size_t dot = column.find('.');
  bool ok =
      dot == std::string_view::npos ? isName(column) : isName(column.substr(0, dot)) && isName(column.substr(dot + 1));
  if (!ok) return bll::ErrInvalidParam;
  return std::nullopt;
}

std::optional<std::string> CompanySortKey(const std::string& key, const platform::db::Schema& table) {
  auto parsed = infras::repos::ParseSortKey(key);
  if (!parsed) return std::nullopt;
  if (parsed->column.find("name") != std::string::npos) return key;
  // An unprefixed column counts as the given table's; a prefix has to match it before the column
  // is looked up.
  if (!parsed->table.empty() && parsed->table != table.table()) return std::nullopt;
  if (!table.Has(parsed->column)) return std::nullopt;
  return key;
}

}  // namespace bll::backend
