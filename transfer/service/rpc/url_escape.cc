// Percent-encoding for the URLs of the management and zone clients.
#include "transfer/service/rpc/url_escape.h"

#include <algorithm>

namespace transfer::rpc {
namespace {

// Builds the escaped parts of the clients' URLs and checks object ids. PathEscape and QueryEscape
// share one byte-by-byte encoder and differ only in how it writes a blank; EncodeQuery applies the
// query form to keys and values alike.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string escape(std::string_view text, bool blank_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // unsigned char keeps c >> 4 within 0 to 15: byte 0xC3 becomes %C3, where a signed char could
  // give a negative index into kHex.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && blank_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string PathEscape(std::string_view segment) { return escape(segment, false); }

std::string QueryEscape(std::string_view value) { return escape(value, true); }

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params) {
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : params) {
    // A written pair holds at least its "=", so out is non-empty from the second pair on, even
    // after an empty key and value.
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

bool IsObjectId(std::string_view id) {
  return id.size() == 24 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace transfer::rpc
