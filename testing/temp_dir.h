// A temporary directory that is removed with everything in it when the
// object goes out of scope.
#pragma once

#include <string>

namespace testing_util {

class TempDir {
 public:
  TempDir();  // creates a fresh directory under $TMPDIR (or /tmp)
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;
  // Writes `content` to File(name), creating parent directories; returns the path.
  std::string Write(const std::string& name, const std::string& content) const;
  // Reads a whole file; empty string when it cannot be read.
  static std::string Read(const std::string& path);

 private:
  std::string path_;
};

}  // namespace testing_util
