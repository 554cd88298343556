// A directory's file system figures: its size (taken once), its free bytes
// (queried on every call) and the reserve an entry keeps free on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/result.h"

namespace node::service::storage {

struct FsFigures {
  uint64_t total = 0;  // block size x blocks
  uint64_t free = 0;   // block size x blocks available to unprivileged users
};

// Queries the file system holding a path; tests inject their own figures.
using FsStat = std::function<platform::Result<FsFigures>(const std::string& path)>;
// statvfs(2).
FsStat HostFsStat();

inline constexpr uint64_t kDefaultReservedSize = 10 * 1024 * 1024;

class FileSystem {
 public:
  // Queries the file system of `dir` once for its size. Fails when the query
  // fails.
  [[nodiscard]] static platform::Result<FileSystem> New(std::string dir, uint64_t reserved, FsStat stat);

  // Free bytes now; 0 when the query fails.
  uint64_t FreeSize() const;
  // True when free > reserve and free - reserve >= n: `n` more bytes fit
  // and the reserve stays free. No overflow for any n.
  bool CanSave(uint64_t n) const;
  uint64_t TotalSize() const { return total_; }
  const std::string& path() const { return dir_; }
  uint64_t reserved() const { return reserved_; }
  void set_reserved(uint64_t r) { reserved_ = r; }

 private:
  FileSystem(std::string dir, uint64_t total, uint64_t reserved, FsStat stat)
      : dir_(std::move(dir)), total_(total), reserved_(reserved), stat_(std::move(stat)) {}

  std::string dir_;
  uint64_t total_ = 0;
  uint64_t reserved_ = 0;  // set at start-up only
  FsStat stat_;
};

}  // namespace node::service::storage
