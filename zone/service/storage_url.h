// Storage URLs name where a file lives: "<type>://<zone id>/<node id>/
// <storage name>/<path on that storage>", type "fs", "nas" or "s3". Also
// the segment index of a segment id "<file id>-<number>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace zone::service {

inline constexpr char kStorageFs[] = "fs";
inline constexpr char kStorageNas[] = "nas";
inline constexpr char kStorageS3[] = "s3";

struct StorageURL {
  std::string type;          // the scheme; not checked by the parser
  std::string zone_id;       // the host
  std::string node_id;       // first path part
  std::string storage_name;  // second path part
  std::string path;          // the rest (may be empty, may hold "/")
};

// Parses a storage URL. Errors: the URL reader's own (kInvalid: no
// "<scheme>://", a control character, a bad percent-escape in the path);
// ErrInvalidStorageURL when the path has no node id and storage name.
[[nodiscard]] platform::Result<StorageURL> ParseStorageURL(std::string_view text);

// The zero-based index of segment `seg_id` of file `file_id` whose first
// segment has number `start_no`: the number after the hyphen minus
// start_no. Errors (kInvalid): "Invalid seg id: <id>" (not exactly one
// hyphen), "Segs <id> does not belong to file <file id>", or the number
// reader's error.
[[nodiscard]] platform::Result<int64_t> GetSegmentIndex(std::string_view seg_id, std::string_view file_id,
                                                        int64_t start_no);

}  // namespace zone::service
