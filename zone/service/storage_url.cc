// Reading storage URLs and segment ids.
#include "zone/service/storage_url.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "zone/service/choice_errors.h"

namespace zone::service {

using platform::Code;
using platform::Status;

namespace {

// Splits storage URLs and segment ids into their parts by position, checking form only: whether a
// type, zone or node exists is left to the caller. The parser refuses control characters first,
// then reads scheme, host and path from left to right. Every failure is returned as a status, and
// results are copied out of the input text, so they may outlive it.
bool schemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

}  // namespace

platform::Result<StorageURL> ParseStorageURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Status(Code::kInvalid, "parse storage url: invalid control character in URL");
    }
  }
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return Status(Code::kInvalid, "parse storage url: missing scheme");
  for (size_t i = 0; i < sep; ++i) {
    if (!schemeChar(text[i], i == 0)) return Status(Code::kInvalid, "parse storage url: invalid scheme");
  }
  StorageURL out;
  out.type = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  const size_t slash = rest.find('/');
  // Without a slash the position is npos and substr takes the whole remainder as the host; the
  // path is then empty and fails the part count below.
  out.zone_id = std::string(rest.substr(0, slash));
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  // "/<node>/<storage>/<rest>": at most 4 parts, the first empty.
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (parts.size() < 3) {
    size_t at = path.find('/', start);
    if (at == std::string_view::npos) break;
    parts.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  // The storage name needs a slash after it to count as a part: "/n1/vol" is refused, while
  // "/n1/vol/" is accepted with an empty path.
  if (parts.size() < 3) return ErrInvalidStorageURL();
  out.node_id = std::string(parts[1]);
  out.storage_name = std::string(parts[2]);
  out.path = std::string(path.substr(start));
  return out;
}

platform::Result<int64_t> GetSegmentIndex(std::string_view seg_id, std::string_view file_id, int64_t start_no) {
  const size_t dash = seg_id.find('-');
  // Exactly one hyphen is allowed, so a file id that holds a hyphen itself can never match.
  if (dash == std::string_view::npos || seg_id.find('-', dash + 1) != std::string_view::npos) {
    return Status(Code::kInvalid, "Invalid seg id: " + std::string(seg_id));
  }
  if (seg_id.substr(0, dash) != file_id) {
    return Status(Code::kInvalid, "Segs " + std::string(seg_id) + " does not belong to file " + std::string(file_id));
  }
  std::string_view num = seg_id.substr(dash + 1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  if (ec != std::errc() || end != num.data() + num.size() || num.empty()) {
    return Status(Code::kInvalid, "parse segment number '" + std::string(num) + "': invalid syntax");
  }
  // Segment "f9-5" with start_no 1 has index 4. The result is not range-checked: "f9-1" with
  // start_no 2 gives -1.
  return n - start_no;
}

}  // namespace zone::service
