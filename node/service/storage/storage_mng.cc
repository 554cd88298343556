// Choosing and finding storage entries.
#include "node/service/storage/storage_mng.h"

#include "osvik/utils/log/log.h"

namespace node::service::storage {

using transfer::Outcome;

// Keeps the node's storage entries and picks one by name, by storage URL or by free room.
// ChooseUploadEntry combines these lookups for uploads, while DeleteFile parses the URL and passes
// it on to the entry found. The list is read without a lock, so adding must end before other
// threads start; mu_ guards just the rotation index. A null entry is dropped here, so the loops
// can dereference without a test.
void StorageManage::AddEntry(EntryPtr entry) {
  if (entry) entries_.push_back(std::move(entry));
}

StorageManage::EntryPtr StorageManage::GetEntry(const std::string& name) const {
  for (const auto& e : entries_) {
    if (e->Name() == name) return e;
  }
  return nullptr;
}

StorageManage::EntryPtr StorageManage::FindEntry(uint64_t size) {
  platform::MutexLock lk(mu_);
  const size_t n = entries_.size();
  for (size_t i = 0; i < n; ++i) {
    // cur_ stays on the entry that fits: with three entries and cur_ 2, if entry 2 is full and
    // entry 0 fits, the next search starts at 0. An empty list skips the loop, so % n never
    // divides by zero.
    if (entries_[cur_]->CanSave(size)) return entries_[cur_];
    cur_ = (cur_ + 1) % n;
  }
  return nullptr;
}

platform::Result<StorageManage::EntryPtr> StorageManage::FindEntryByUrl(const std::string& url) const {
  auto u = ParseStorageURL(url);
  if (!u.ok()) return u.status();
  return GetEntry(u->storage_name);
}

Outcome<StorageManage::EntryPtr> StorageManage::ChooseUploadEntry(const transfer::msg::UploadReq& req) {
  const std::string url = req.file ? req.file->storage : "";
  if (!url.empty()) {
    auto e = FindEntryByUrl(url);
    if (!e.ok()) return e.status();
    // The result can be ok yet hold null: the URL parsed, but no entry has that name.
    if (!*e) return transfer::ErrStorageNotFound;
    // The reserve holds here too; a bucket entry counts its cache's room.
    if (!(*e)->CanSave(req.size)) return transfer::ErrNoStorage;
    return *e;
  }
  // The zone named the entry by what the node reported of it; it must still
  // have room beyond its reserve.
  EntryPtr e = req.storage_name.empty() ? nullptr : GetEntry(req.storage_name);
  if (e && !e->CanSave(req.size)) {
    OSVIK_ERRORF("storage %s named for an upload of %d bytes has no room\n", req.storage_name, req.size);
    return transfer::ErrNoStorage;
  }
  // Reached when no name was given or the node lacks that entry; a named entry that is full has
  // already failed above.
  if (!e) e = FindEntry(req.size);
  if (!e) {
    OSVIK_ERROR("no available storage found");
    return transfer::ErrNoStorage;
  }
  return e;
}

Outcome<> StorageManage::DeleteFile(const transfer::msg::FileInfo& file) {
  if (file.storage.empty()) return Outcome<>();
  auto u = ParseStorageURL(file.storage);
  if (!u.ok()) return u.status();
  EntryPtr e = GetEntry(u->storage_name);
  if (!e) return platform::Status(platform::Code::kNotFound, "not found storage entry");
  return e->RemoveFile(*u, file);
}

}  // namespace node::service::storage
