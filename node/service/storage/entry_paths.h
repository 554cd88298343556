// The confined layout of a file inside an entry directory: package
// directory, the directory of a segmented file or of a whole file, the whole
// file itself, and the target of a storage URL. Every failure is
// ErrInvalidParam (400, 107), logged with its reason at level 4.
#pragma once

#include <string>
#include <string_view>

#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"

namespace node::service::storage {

// Paths from requests with more components than this are refused, as are
// components longer than the file system's NAME_MAX and joined paths of
// PATH_MAX or more.
inline constexpr size_t kMaxPathDepth = 128;

// base / pkg_name, where pkg_name is one plain path component.
transfer::Outcome<std::string> PackageDir(const std::string& base, std::string_view pkg_name);
// dir / id, where id is one plain path component.
transfer::Outcome<std::string> ComponentIn(const std::string& dir, std::string_view id);
// pkg_dir / path (cleaned), inside pkg_dir or pkg_dir itself.
transfer::Outcome<std::string> SubdirIn(const std::string& pkg_dir, std::string_view path);
// dir / rel (cleaned), strictly inside `within` (dir itself or a directory
// below it): the target of a deletion.
transfer::Outcome<std::string> TargetIn(const std::string& dir, std::string_view rel, const std::string& within);
// abs without its leading base and "/". REQUIRES: abs lies below base.
std::string RelativeTo(const std::string& base, const std::string& abs);

// The directory of a file below base/pkg_name: .../Id for a segmented file,
// .../Path for a whole one.
transfer::Outcome<std::string> FileDirIn(const std::string& base, std::string_view pkg_name,
                                         const transfer::msg::FileInfo& file);
// The file's storage path relative to base: its directory (segmented) or
// that directory / Name (whole file).
transfer::Outcome<std::string> StoragePathIn(const std::string& base, std::string_view pkg_name,
                                             const transfer::msg::FileInfo& file);

// Whether the file travels whole (StorageMode other than 0).
inline bool IsWholeFile(const transfer::msg::FileInfo& f) { return f.storage_mode != 0; }

}  // namespace node::service::storage
