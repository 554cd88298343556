// File I/O of the INI layer: whole-file reads with system error texts, and
// atomic replacement (temp file, fsync, rename, directory fsync).
#pragma once

#include <string>

#include "platform/base/result.h"

namespace platform::ini::internal {

// The file's bytes. kNotFound when it does not exist, kIo otherwise;
// messages are "<path>: <system error text>".
Result<std::string> readFile(const std::string& path);

// Replaces `path` with `data`: a temporary file beside it with mode 0600,
// fsync, rename, fsync of the directory. kIo on failure; the old file is
// then left as it was.
Status saveAtomically(const std::string& path, const std::string& data);

}  // namespace platform::ini::internal
