// File checks over stat(2) and remove(3).
#include "mirel/utils/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mirel/utils/log.h"

namespace mirel {

// Answers existence questions from the result of stat and its errno, and removes files with a
// logged reason on failure.
bool FileIsExist(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno == EEXIST || errno == ENOTEMPTY;
}

bool FileExist(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

bool FileDel(const std::string& path) {
  if (std::remove(path.c_str()) == 0) return true;
  // Saved at once, since building the message or logging may overwrite errno.
  int e = errno;
  Log(LogLevel::kError, "remove " + path + ": " + std::strerror(e));
  return false;
}

}  // namespace mirel
