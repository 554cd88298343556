// Table `file`: one file of a package, and every query on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/models/common.h"

namespace transfer::models {

struct File {
  std::string id;
  std::string package_id;
  std::string project_id;
  std::string name;
  std::string path;
  int type = 0;
  uint64_t size = 0;
  int mode = 0;
  std::string path_abs;
  int composition = 0;
  uint64_t origin_size = 0;
  int num_segs = 0;           // 0 for an empty file
  uint64_t seg_avg_size = 0;  // size of every segment but the last
  std::string storage;        // storage URL on a node; empty until first placed
  int storage_mode = 0;
  int encryption_type = 0;
  uint32_t encryption_block_size = 0;
  std::string digest_method;
  std::string digest;
  int64_t create_at = 0;  // Unix seconds; 0 is NULL
  int64_t update_at = 0;

  // Size of segment i (from 0): seg_avg_size but for the last, which holds
  // the rest; 0 for i outside [0, num_segs).
  uint64_t SegmentSize(int i) const;
  // Sets storage and writes that column only.
  [[nodiscard]] platform::Status SaveStorage(Executor& db, const std::string& url);
};

[[nodiscard]] platform::Result<File> GetFile(Executor& db, const std::string& id);
// The package's files in database order; with `page`, total_num is filled and
// one page read.
[[nodiscard]] platform::Result<std::vector<File>> GetPackageFiles(Executor& db, const std::string& package_id,
                                                                  Pagination* page = nullptr);
// Distinct files with an id in the list; with a user id, only those of a
// package in which that user has a package job of `operation`.
[[nodiscard]] platform::Result<std::vector<File>> GetBunchFiles(Executor& db, const std::vector<std::string>& file_ids,
                                                                const std::string& user_id, int operation);
// Sum of size (origin_size when use_origin_size) over the package's files.
[[nodiscard]] platform::Result<uint64_t> SumPackageFileSize(Executor& db, const std::string& package_id,
                                                            bool use_origin_size);
[[nodiscard]] platform::Result<int64_t> CountPackageFiles(Executor& db, const std::string& package_id);
// Any one file of the package whose storage is not empty; ErrNotExist if none.
[[nodiscard]] platform::Result<File> GetFileHasStorage(Executor& db, const std::string& package_id);
[[nodiscard]] platform::Status FilesDeleteByPackage(Executor& tx, const std::string& package_id);

}  // namespace transfer::models
