// Storage URLs, "<type>://<zone id>/<node id>/<entry name>/<storage path>",
// which name where a file lies on a node, and segment ids "<file id>-<n>".
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "transfer/msg/task.h"

namespace node::service::storage {

// The error text of a storage URL that does not have the four parts.
inline constexpr char kInvalidStorageUrl[] = "invalid storage url";

struct StorageURL {
  std::string scheme;   // not examined
  std::string zone_id;  // the URL's host
  std::string node_id;
  std::string storage_name;  // the entry's name
  std::string file_path;     // the rest, further "/" kept; may be empty
};

// Parses a storage URL: scheme "://" host, then a path (percent-escapes
// decoded; query and fragment dropped) that splits at "/" into the empty
// text, node id, entry name and file path. kInvalid "invalid storage url"
// when it does not; kInvalid naming the fault for a text that is no URL
// (no "://", a bad escape, control characters).
[[nodiscard]] platform::Result<StorageURL> ParseStorageURL(std::string_view text);

// "%s://%s/%s/%s/%s" of type, zone id, node id, entry name and path.
std::string FormatStorageURL(std::string_view type, std::string_view zone_id, std::string_view node_id,
                             std::string_view storage_name, std::string_view path);

// The index of a segment in its file: the segment id splits at "-" into
// exactly two parts (else kInvalid "Invalid seg id: %s"), the second a
// decimal number n (else kInvalid "Invalid seg number: %s"); the index is
// n - SegStartNo.
[[nodiscard]] platform::Result<int64_t> GetSegmentIndex(std::string_view segment_id,
                                                        const transfer::msg::FileInfo& file);

}  // namespace node::service::storage
