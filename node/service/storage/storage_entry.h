// The interface of every storage entry ("fs", "nas", "s3") and what entries
// share from the node: its tables, file-system queries, background tasks and
// the runner of outside programs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "node/models/tables.h"
#include "node/service/command.h"
#include "node/service/storage/file_system.h"
#include "node/service/storage/storage_url.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"

namespace node::service::storage {

// Starts a task whose end nobody waits for.
using Spawner = std::function<void(std::function<void()>)>;
// Each task on a detached thread.
Spawner DetachedSpawner();

inline constexpr char kDefaultRmScript[] = "/opt/tovan/zerin_saas/node/rm.sh";

struct StorageContext {
  std::shared_ptr<models::NodeTables> tables;  // "deletion" and "s3_cache"
  FsStat stat;                                 // empty: the host's
  Spawner spawn;                               // empty: detached threads
  std::shared_ptr<CommandRunner> runner;       // runs the deletion script
  std::string rm_script = kDefaultRmScript;
};

// Paths built from a file's fields (PackageId, Id, Path, Name) and from a
// storage URL's file path stay inside the entry's directory for that
// package; any other path fails with ErrInvalidParam (400, 107) before
// anything is created, read or removed. Implementations are thread-safe.
class StorageEntry {
 public:
  virtual ~StorageEntry() = default;

  // The file's path inside the entry: the last part of its storage URL.
  virtual transfer::Outcome<std::string> BuildStoragePath(const transfer::msg::FileInfo& file) const = 0;
  // Whether the entry can take `size` more bytes now.
  virtual bool CanSave(uint64_t size) const = 0;
  // Free bytes now.
  virtual uint64_t FreeSize() const = 0;
  // The entry's name (its configuration section).
  virtual const std::string& Name() const = 0;
  // The directory the transfer library reads the file from.
  virtual transfer::Outcome<std::string> PrepareReadPath(const transfer::msg::FileInfo& file) const = 0;
  // The directory the transfer library writes the file into, created when
  // missing (a creation failure is the error).
  virtual transfer::Outcome<std::string> PrepareWritePath(const transfer::msg::FileInfo& file) const = 0;
  // Deletes the file's data named by `url`.
  virtual transfer::Outcome<> RemoveFile(const StorageURL& url, const transfer::msg::FileInfo& file) = 0;
  // Size of the entry's file system.
  virtual uint64_t TotalSize() const = 0;
  // "fs", "nas" or "s3".
  virtual const std::string& Type() const = 0;
  // The entry's text form for logs.
  virtual std::string String() const = 0;
};

}  // namespace node::service::storage
