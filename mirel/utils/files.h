// Existence checks and removal of files, as the start-up and exit steps of
// the services use them.
#pragma once

#include <string>

namespace mirel {

// True when stat(path) succeeds, or fails with EEXIST or ENOTEMPTY. False
// otherwise: a missing path, a permission error, an empty path.
bool FileIsExist(const std::string& path);

// False only when stat(path) fails with ENOENT (or the path is empty); a
// permission error counts as existing.
bool FileExist(const std::string& path);

// Removes the file (or empty directory). On failure writes the reason at
// error level and returns false.
bool FileDel(const std::string& path);

}  // namespace mirel
