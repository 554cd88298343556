// Parsing and formatting storage URLs and segment ids.
#include "node/service/storage/storage_url.h"

#include <cctype>
#include <charconv>

#include "platform/http/url.h"

namespace node::service::storage {
namespace {

using platform::Code;
using platform::Status;

// Percent-decoding that refuses a malformed escape.
platform::Result<std::string> unescape(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    // The bound check comes first, so an escape cut off at the end of the text, such as "%4",
    // counts as malformed instead of reading past it. The cast keeps bytes above 0x7f from
    // reaching isxdigit as negative values.
    auto hex = [&](size_t k) { return k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k])); };
    if (!hex(i + 1) || !hex(i + 2)) {
      return Status(Code::kInvalid, "invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
    }
  }
  return platform::http::UrlDecode(s, false);
}

// A letter first, then letters, digits, "+", "-" or "."; an empty scheme fails, so
// "://z1/n1/disk/a" is refused.
bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

platform::Result<StorageURL> ParseStorageURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Status(Code::kInvalid, "invalid control character in URL");
    }
  }
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || !validScheme(text.substr(0, sep))) {
    return Status(Code::kInvalid, kInvalidStorageUrl);
  }
  StorageURL u;
  u.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the path.
  if (size_t q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  // The path keeps its leading slash, which makes the first of the four parts empty. Without a
  // slash the path is empty and the count of parts below fails.
  std::string_view rawPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  auto zone = unescape(host);
  if (!zone.ok()) return zone.status();
  auto path = unescape(rawPath);
  if (!path.ok()) return path.status();
  u.zone_id = std::move(*zone);
  // Split into at most four parts: "", node id, entry name, file path.
  std::string_view p = *path;
  std::string_view parts[4];
  int n = 0;
  while (n < 3) {
    size_t j = p.find('/');
    if (j == std::string_view::npos) break;
    parts[n++] = p.substr(0, j);
    p = p.substr(j + 1);
  }
  parts[n++] = p;
  if (n != 4 || !parts[0].empty()) return Status(Code::kInvalid, kInvalidStorageUrl);
  // The parts are views into the decoded path, a local, so they are copied into the result.
  u.node_id = std::string(parts[1]);
  u.storage_name = std::string(parts[2]);
  u.file_path = std::string(parts[3]);
  return u;
}

std::string FormatStorageURL(std::string_view type, std::string_view zone_id, std::string_view node_id,
                             std::string_view storage_name, std::string_view path) {
  std::string s;
  // The slash before the path is written even when the path is empty, since ParseStorageURL needs
  // it to find four parts.
  s.append(type).append("://").append(zone_id).append("/").append(node_id).append("/");
  s.append(storage_name).append("/").append(path);
  return s;
}

platform::Result<int64_t> GetSegmentIndex(std::string_view segment_id, const transfer::msg::FileInfo& file) {
  size_t dash = segment_id.find('-');
  // A second dash is refused, so the number after the dash can't carry a minus sign.
  if (dash == std::string_view::npos || segment_id.find('-', dash + 1) != std::string_view::npos) {
    return Status(Code::kInvalid, "Invalid seg id: " + std::string(segment_id));
  }
  std::string_view num = segment_id.substr(dash + 1);
  // std::from_chars accepts no leading plus, so one is skipped here; "f-+5" reads as 5.
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  // The end check refuses trailing text such as "5x", and ec catches a number too large for
  // int64_t.
  if (num.empty() || ec != std::errc() || end != num.data() + num.size()) {
    return Status(Code::kInvalid, "Invalid seg number: " + std::string(segment_id));
  }
  // With seg_start_no 1, "f-5" gives index 4. An n below seg_start_no gives a negative index.
  return n - file.seg_start_no;
}

}  // namespace node::service::storage
