// The node's storage entries in configuration order: lookup by name, a
// rotating first fit for new uploads, the entry of a storage URL, and the
// deletion of a stored file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "node/service/storage/storage_entry.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"

namespace node::service::storage {

// Entries are added during start-up only; afterwards the list is fixed and
// every method is thread-safe.
class StorageManage {
 public:
  using EntryPtr = std::shared_ptr<StorageEntry>;

  // REQUIRES: start-up (before other threads use the manager).
  void AddEntry(EntryPtr entry);
  bool Empty() const { return entries_.empty(); }
  const std::vector<EntryPtr>& Entries() const { return entries_; }
  // The first entry named exactly `name`, or null.
  EntryPtr GetEntry(const std::string& name) const;
  // Rotating first fit: from the entry that served the last search, the
  // first that can save `size`, which becomes the next search's start; null
  // when none can.
  EntryPtr FindEntry(uint64_t size);
  // The entry named by a storage URL (null when the node has no entry of
  // that name), or the URL's parse error.
  [[nodiscard]] platform::Result<EntryPtr> FindEntryByUrl(const std::string& url) const;

  // The entry an upload writes to. With the file's storage URL set: the
  // entry it names (ErrStorageNotFound when the node lacks it, ErrNoStorage
  // when its FreeSize is below the request's Size). Otherwise the entry
  // named by storage_name, without a size test (the zone chose it), else
  // the first fit for Size; ErrNoStorage when nothing fits.
  [[nodiscard]] transfer::Outcome<EntryPtr> ChooseUploadEntry(const transfer::msg::UploadReq& req);

  // Deletes the stored file its Storage URL names: nothing for an empty
  // URL; the parse error; "not found storage entry" when the node lacks the
  // entry; else the entry's RemoveFile.
  [[nodiscard]] transfer::Outcome<> DeleteFile(const transfer::msg::FileInfo& file);

 private:
  std::vector<EntryPtr> entries_;  // fixed after start-up
  platform::Mutex mu_;
  size_t cur_ GUARDED_BY(mu_) = 0;
};

}  // namespace node::service::storage
