// Case-insensitive header maps and the masking of secrets for logs.
#include "platform/http/headers.h"

#include <algorithm>

namespace platform::http {
namespace {

// Gives header names one notion of equality, by folding A to Z and leaving other bytes alone,
// independent of the locale. The map's ordering and the masking both compare through this folding,
// so a name found by lookup in one spelling is also masked in that spelling. The lookups rest on
// the map's ordering and need no folding of their own.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

std::string HeaderValue(const Headers& headers, std::string_view name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  auto [b, e] = headers.equal_range(name);
  for (auto it = b; it != e; ++it) out.push_back(it->second);
  return out;
}

void SetHeader(Headers& headers, std::string name, std::string value) {
  // Erasing the whole range first leaves exactly one entry, spelled as in this call: setting
  // "vary" over two "Vary" entries leaves one "vary".
  auto [b, e] = headers.equal_range(name);
  headers.erase(b, e);
  headers.emplace(std::move(name), std::move(value));
}

const std::vector<std::string>& DefaultSensitiveHeaders() {
  static const std::vector<std::string> kNames = {"Authorization", "Proxy-Authorization", "Cookie",   "Set-Cookie",
                                                  "x-us-token",    "X-ZERIN-ADMIN-AUTH",  "new_token"};
  return kNames;
}

Headers MaskHeaders(const Headers& headers, const std::vector<std::string>& sensitive) {
  // Only the copy is masked; the caller's headers keep their real values.
  Headers out = headers;
  for (auto& [name, value] : out) {
    for (const auto& s : sensitive) {
      if (equalsIgnoreCase(name, s)) {
        value = "***";
        break;
      }
    }
  }
  return out;
}

}  // namespace platform::http
