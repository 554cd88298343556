// Turns the '?' placeholders of our SQL into the driver's ":pN" names.
// The drivers scan the text the same way (single quotes only), so both agree
// on where the placeholders are.
#include <charconv>

#include "platform/db/internal.h"

namespace platform::db::detail {

void AppendPlaceholder(std::string& out, size_t n) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out += ":p";
  out.append(buf, p);
}

Result<std::string> ToDriverSql(std::string_view sql, size_t nparams) {
  std::string out;
  out.reserve(sql.size() + 2 * nparams);
  size_t n = 0;
  bool quoted = false;
  for (char c : sql) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '?') {
      AppendPlaceholder(out, ++n);
      continue;
    } else if (!quoted && c == ':') {
      return Status(Code::kInvalid,
                    "db: ':' outside a quoted literal in SQL (bind values with '?'): " + std::string(sql));
    }
    out += c;
  }
  if (n != nparams)
    return Status(Code::kInvalid, "db: SQL has " + std::to_string(n) + " placeholders but " + std::to_string(nparams) +
                                      " values were given: " + std::string(sql));
  return out;
}

}  // namespace platform::db::detail
