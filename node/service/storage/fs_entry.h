// A storage entry on a local ("fs") or network ("nas") file system mounted on
// the host: files lie in <dir>/<package id>/...
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "node/service/storage/file_system.h"
#include "node/service/storage/storage_entry.h"

namespace node::service::storage {

// Where a file lies (dir = the entry's directory):
//   segmented:  read/write dir/PackageId/Id (one file per segment id),
//               storage path PackageId/Id
//   whole file: read/write dir/PackageId/Path (the file named Name),
//               storage path PackageId/Path/Name
class FileSystemEntry final : public StorageEntry {
 public:
  // Creates `dir` with its parents (mode 0700 for new directories) and
  // queries its file system. `reserved` bytes are kept free. Fails when
  // either step fails.
  [[nodiscard]] static platform::Result<std::shared_ptr<FileSystemEntry>> New(std::string name, std::string type,
                                                                              std::string dir, uint64_t reserved,
                                                                              StorageContext ctx);

  transfer::Outcome<std::string> BuildStoragePath(const transfer::msg::FileInfo& file) const override;
  bool CanSave(uint64_t size) const override { return fs_.CanSave(size); }
  uint64_t FreeSize() const override { return fs_.FreeSize(); }
  const std::string& Name() const override { return name_; }
  transfer::Outcome<std::string> PrepareReadPath(const transfer::msg::FileInfo& file) const override;
  transfer::Outcome<std::string> PrepareWritePath(const transfer::msg::FileInfo& file) const override;
  // Removes dir/<file path of the URL> with everything below it (it must lie
  // inside the file's package directory), then the package directory when
  // it could be listed and is empty; each failure is returned. Then, in a
  // task of its own, records the package in "deletion" and purges old rows.
  transfer::Outcome<> RemoveFile(const StorageURL& url, const transfer::msg::FileInfo& file) override;
  uint64_t TotalSize() const override { return fs_.TotalSize(); }
  const std::string& Type() const override { return type_; }
  // "<FSEntry(%s %s t:%d r:%d)>": name, directory, total size, reserve.
  std::string String() const override;

  // The reserve; start-up sets it from the entry's reserved_size.
  void SetReserved(uint64_t r) { fs_.set_reserved(r); }
  uint64_t reserved() const { return fs_.reserved(); }

 private:
  FileSystemEntry(std::string name, std::string type, FileSystem fs, StorageContext ctx)
      : name_(std::move(name)), type_(std::move(type)), fs_(std::move(fs)), ctx_(std::move(ctx)) {}

  const std::string name_;
  const std::string type_;
  FileSystem fs_;
  const StorageContext ctx_;
};

// After a file of a package was deleted: records the package in "deletion"
// (with purge) in a task of its own; a failure there is logged at level 3.
void RecordPackageDeletion(const StorageContext& ctx, const std::string& package_id);

}  // namespace node::service::storage
