// The query-parameter readers the back ends' list handlers share:
// paging, yes/no flags, the operation code and the check of a sort key
// before it reaches any query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "bll/error.h"
#include "platform/db/table.h"
#include "platform/http/request.h"

namespace bll::backend {

// An optional sign and decimal digits in 64-bit range, else the parser's
// text ("strconv.ParseInt: parsing \"x\": invalid syntax" or "...: value
// out of range").
std::variant<int64_t, std::string> ParseInt(const std::string& text);

struct Pagination {
  int64_t page_no = 0;  // 1 = first page
  int64_t page_size = 0;

  bool Valid() const { return page_no > 0 && page_size > 0; }
  // limit = page_size, offset = page_size * (page_no - 1).
  std::pair<int64_t, int64_t> LimitOffset() const { return {page_size, page_size * (page_no - 1)}; }
};

// "page_no" and "page_size": both absent or empty, no paging (nullopt);
// one of them alone, or a value not above 0, 400/107 "invalid pagination
// params"; a value that is not a decimal integer, 400/107 with the
// parser's text. A page whose offset would not fit in 64 bits is refused
// as "invalid pagination params" too.
struct PaginationResult {
  std::optional<Pagination> pagination;
  std::optional<bll::Error> error;
};
PaginationResult GetPagination(const platform::http::Request& req);

// True for "1", "t", "true", "y" and "yes" in any letter case.
bool GetBoolean(const std::string& value);

// A decimal integer (optional sign); otherwise 400/107 with the integer
// parser's text, as the paging's.
bll::Outcome<int64_t> ParseInteger(const std::string& text);

// The strict yes/no of some flags: "1", "t", "T", "TRUE", "true", "True"
// and "0", "f", "F", "FALSE", "false", "False"; anything else 400/107 with
// the boolean parser's text, which names the value.
bll::Outcome<bool> ParseStrictBool(const std::string& text);

// "u" 1 (upload), "d" 2 (download); anything else 400/107 "unknown op".
bll::Outcome<int64_t> GetOperation(const std::string& value);

// A sort key: an optional leading "-", then a column of ASCII letters,
// digits and "_" (optionally after one table name and "."), then
// optionally one blank and "asc" or "desc" in any case; never both the
// "-" and a direction. Anything else gives 400/107 "invalid param".
std::optional<bll::Error> CheckSortKey(const std::string& key);

// The company back end's rule for a sort key: a key containing "name" is
// used (the lists sort it by name in GBK order); another key only when,
// without its leading "-", it is a column of `table`, optionally followed
// by one blank and "asc" or "desc". Anything else is dropped (nullopt),
// never refused.
std::optional<std::string> CompanySortKey(const std::string& key, const platform::db::Schema& table);

}  // namespace bll::backend
