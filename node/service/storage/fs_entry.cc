// The file-system storage entry.
#include "node/service/storage/fs_entry.h"

#include <thread>

#include "node/service/storage/entry_paths.h"
#include "node/service/storage/paths.h"
#include "osvik/utils/log/format.h"
#include "osvik/utils/log/log.h"

namespace node::service::storage {

using transfer::Outcome;
using transfer::msg::FileInfo;

// Maps files to places below one local directory, prepares those places for writing and deletes
// them. PrepareWritePath takes its path from PrepareReadPath, so writers and readers agree on the
// directory. RemoveFile settles the target before it touches the disk, then tidies the package
// directory and hands the database record to a separate task. DetachedSpawner runs that task when
// the context brings no spawner.
Spawner DetachedSpawner() {
  return [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
}

void RecordPackageDeletion(const StorageContext& ctx, const std::string& package_id) {
  if (!ctx.tables) return;
  // The task may run after ctx is gone, so it captures its own copies of the tables handle and the
  // package id.
  auto tables = ctx.tables;
  auto work = [tables, package_id] {
    if (auto st = tables->CreateDeletion(package_id, models::kDeletionTypePackage, true); !st.ok()) {
      OSVIK_ERRORF("create deletion of package %s failed: %s\n", package_id, st.message());
    }
  };
  if (ctx.spawn) {
    ctx.spawn(std::move(work));
  } else {
    DetachedSpawner()(std::move(work));
  }
}

platform::Result<std::shared_ptr<FileSystemEntry>> FileSystemEntry::New(std::string name, std::string type,
                                                                        std::string dir, uint64_t reserved,
                                                                        StorageContext ctx) {
  // MakeDirsBelow cuts this directory off other paths by its length, so it must be stored in clean
  // form, without a trailing slash.
  dir = CleanPath(dir);
  if (auto st = MakeDirs(dir, 0700); !st.ok()) return st;
  // The directory has to exist by now, since statvfs fails on a missing path.
  auto fs = FileSystem::New(dir, reserved, ctx.stat);
  if (!fs.ok()) return fs.status();
  return std::shared_ptr<FileSystemEntry>(
      new FileSystemEntry(std::move(name), std::move(type), std::move(*fs), std::move(ctx)));
}

Outcome<std::string> FileSystemEntry::BuildStoragePath(const FileInfo& file) const {
  return StoragePathIn(fs_.path(), file.package_id, file);
}

Outcome<std::string> FileSystemEntry::PrepareReadPath(const FileInfo& file) const {
  if (IsWholeFile(file)) {
    // The whole file's name must be usable too, though the path is its directory.
    if (auto whole = BuildStoragePath(file); !whole.ok()) return whole.fault();
  }
  return FileDirIn(fs_.path(), file.package_id, file);
}

Outcome<std::string> FileSystemEntry::PrepareWritePath(const FileInfo& file) const {
  auto dir = PrepareReadPath(file);
  if (!dir.ok()) return dir;
  // Only the write path creates directories; a read of an unknown file leaves no trace on disk.
  if (auto st = MakeDirsBelow(fs_.path(), *dir, 0775); !st.ok()) {
    OSVIK_ERRORF("%s make directory %s: %s\n", String(), *dir, st.message());
    return st;
  }
  return dir;
}

Outcome<> FileSystemEntry::RemoveFile(const StorageURL& url, const FileInfo& file) {
  // The directory the target must lie strictly inside: the package directory, or the whole entry
  // when the file has no package id.
  std::string base = fs_.path();
  if (!file.package_id.empty()) {
    auto pkg = PackageDir(fs_.path(), file.package_id);
    if (!pkg.ok()) return pkg.fault();
    base = *pkg;
  }
  // The URL path counts from the entry directory, not from base. For package p1, "p1/f1" is
  // accepted, while "p1" alone is refused because it names base itself.
  auto target = TargetIn(fs_.path(), url.file_path, base);
  if (!target.ok()) return target.fault();
  OSVIK_INFOF("%s remove file %s, path:%s\n", String(), url.file_path, *target);
  if (auto st = RemoveAll(*target); !st.ok()) return st;
  // Without a package id, base is the entry directory, which must not be removed even when empty.
  if (file.package_id.empty()) return Outcome<>();
  auto empty = DirIsEmpty(base);
  // A directory that cannot be listed is left alone and does not fail the call, as the file itself
  // is already gone.
  if (empty.ok() && *empty) {
    if (auto st = RemoveAll(base); !st.ok()) return st;
  }
  // Reached after each successful removal, also when the package still holds other files.
  RecordPackageDeletion(ctx_, file.package_id);
  return Outcome<>();
}

std::string FileSystemEntry::String() const {
  return osvik::log::Sprintf("<FSEntry(%s %s t:%d r:%d)>", name_, fs_.path(), fs_.TotalSize(), fs_.reserved());
}

}  // namespace node::service::storage
