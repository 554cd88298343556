// Paths inside storage directories: cleaning, confinement of the parts that
// come from requests, and the few file operations the entries share.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace node::service::storage {

// The shortest lexical form of a path: repeated "/" and "." removed, ".."
// resolved against what precedes it ("/.." is "/"); "" gives ".".
std::string CleanPath(std::string_view path);

// A single non-empty path component: no "/", no NUL, not "." or "..".
bool IsPlainComponent(std::string_view name);

// CleanPath(base + "/" + rel) when that lies inside base: strictly below it,
// or equal to it when allow_base is set. kInvalid otherwise. REQUIRES: base
// is clean.
[[nodiscard]] platform::Result<std::string> JoinInside(const std::string& base, std::string_view rel, bool allow_base);

// The characters of a text in reverse order.
std::string ReverseString(std::string_view s);

// Creates the directory and its missing parents with `mode` (before the
// umask); existing directories are left as they are.
[[nodiscard]] platform::Status MakeDirs(const std::string& path, mode_t mode);

// MakeDirs for a directory named by a request below the entry directory
// `base`: on failure the directories this call made are removed again, and
// the error (kIo) names the path relative to base only, so answers never
// show where the node keeps its files (the caller logs the full path).
// REQUIRES: path is clean and lies inside base.
[[nodiscard]] platform::Status MakeDirsBelow(const std::string& base, const std::string& path, mode_t mode);

// Removes the path with everything below it; a missing path is no failure.
[[nodiscard]] platform::Status RemoveAll(const std::string& path);

// Whether the directory could be listed and holds no entry.
[[nodiscard]] platform::Result<bool> DirIsEmpty(const std::string& path);

// Copies src to dst (created or truncated, mode 0666 before the umask)
// through 2 MiB buffers; ok only when every byte was written, synced and the
// target closed. The first failure is the result.
[[nodiscard]] platform::Status CopyFile(const std::string& src, const std::string& dst);

}  // namespace node::service::storage
