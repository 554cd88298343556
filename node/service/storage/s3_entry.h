// A storage entry on an object-storage bucket mounted as a directory: uploads
// land in a local cache directory and finished segments (or whole files once
// all their segments are in) are copied into the bucket; downloads read the
// bucket mount. Each package has the bucket directory named by its id
// reversed (rev).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "node/service/storage/file_system.h"
#include "node/service/storage/storage_entry.h"

namespace node::service::storage {

// Where a file's data lies (cache and mount = the two directories):
//   segmented:  written to cache/<segment id>, copied to
//               mount/rev/Id/<segment id>; read from mount/rev/Id;
//               storage path rev/Id
//   whole file: written to cache/Id/Name with a marker cache/Id/.<n>.ok per
//               finished segment n, copied to mount/rev/Path/Name once all
//               markers exist; read from mount/rev/Path; storage path
//               rev/Path/Name
class S3Entry final : public StorageEntry {
 public:
  // Creates the cache directory, then the mount directory, with their
  // parents (mode 0700 for new directories) and queries both file systems.
  [[nodiscard]] static platform::Result<std::shared_ptr<S3Entry>> New(std::string name, std::string mount,
                                                                      std::string cache, StorageContext ctx);

  transfer::Outcome<std::string> BuildStoragePath(const transfer::msg::FileInfo& file) const override;
  // The cache's free bytes decide: free > 0 and free >= size.
  bool CanSave(uint64_t size) const override { return cache_.CanSave(size); }
  // The bucket mount's free bytes.
  uint64_t FreeSize() const override { return mount_.FreeSize(); }
  const std::string& Name() const override { return name_; }
  transfer::Outcome<std::string> PrepareReadPath(const transfer::msg::FileInfo& file) const override;
  transfer::Outcome<std::string> PrepareWritePath(const transfer::msg::FileInfo& file) const override;
  // Whole file: removes cache/Id and the bucket copy mount/<file path>.
  // Segmented: runs the deletion script with the one argument "cache/Id-*"
  // (only for an Id of letters and digits; its failure is logged at level
  // 3), then removes mount/<file path>. The file path must lie inside the
  // package's bucket directory. A failure to remove the bucket copy is the
  // result. Then removes the package's bucket directory when it could be
  // listed and is empty (a failure is logged at level 3) and records the
  // package in "deletion" in a task of its own.
  transfer::Outcome<> RemoveFile(const StorageURL& url, const transfer::msg::FileInfo& file) override;
  // The bucket mount's size, taken at creation.
  uint64_t TotalSize() const override { return mount_.TotalSize(); }
  const std::string& Type() const override;
  // "<S3Entry(bucket:'%s' mnt:'%s' cache:'%s')>": name, mount, cache.
  std::string String() const override;

  // A segment of an upload into this entry has finished: copies it (or, for
  // a whole file whose last marker this call adds, the whole file) into the
  // bucket, then removes the cache copy and its "s3_cache" row. A failed
  // copy leaves both and is returned. Called on a task of its own per
  // segment; concurrent calls are safe.
  [[nodiscard]] transfer::Outcome<> SegmentUploadOK(const std::string& segment_id, const transfer::msg::FileInfo& file);
  // The first bytes of a segment arrived: records in "s3_cache" what it will
  // take in the cache (the whole file's Size, or the segment's size).
  [[nodiscard]] transfer::Outcome<> AddRecord(const transfer::msg::FileInfo& file, const std::string& segment_id);
  // Deletes the resource's row.
  [[nodiscard]] transfer::Outcome<> DelRecord(const transfer::msg::FileInfo& file, const std::string& segment_id);

  const FileSystem& Cache() const { return cache_; }
  // What the cache holds by "s3_cache": the sum of sizes recorded for it.
  [[nodiscard]] platform::Result<uint64_t> CacheUsed() const;

 private:
  S3Entry(std::string name, FileSystem mount, FileSystem cache, StorageContext ctx)
      : name_(std::move(name)), mount_(std::move(mount)), cache_(std::move(cache)), ctx_(std::move(ctx)) {}
  // mount / rev.
  transfer::Outcome<std::string> bucketPackageDir(const transfer::msg::FileInfo& file) const;
  // The bucket directory of the file: mount/rev/Id or mount/rev/Path.
  transfer::Outcome<std::string> bucketFileDir(const transfer::msg::FileInfo& file) const;
  transfer::Outcome<> copySegment(const std::string& segment_id, const transfer::msg::FileInfo& file);
  transfer::Outcome<> copyWholeFile(const std::string& segment_id, const transfer::msg::FileInfo& file);

  const std::string name_;
  const FileSystem mount_;
  const FileSystem cache_;
  const StorageContext ctx_;
  std::mutex file_mu_;  // serialises a whole file's marker step
};

// The size a segment takes: SegAvgSize, the rest of Size for the last
// segment (index NumSegs - 1), 0 for an index outside the file.
uint64_t SegmentSize(const transfer::msg::FileInfo& file, int64_t index);

}  // namespace node::service::storage
