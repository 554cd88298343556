// Choosing the node of an upload.
#include "osvik/utils/log/log.h"
#include "zone/service/choice_errors.h"
#include "zone/service/node_sorter.h"
#include "zone/service/scheduler.h"

namespace zone::service {

using platform::Result;
using transfer::msg::UploadReq;

namespace {

// Picks the node that takes an upload, starting from the file's storage URL. An fs or s3 URL names
// its node, a nas URL gives a candidate list from the storage registry, and a file without storage
// is placed anew: by its last storage if restricted, else by the external scheduler or the
// recommended storage. Candidate lists end in chooseNode, which filters and sorts them. Placing a
// file anew can also write the request's storage_name, so callers read it after the dispatch.
struct StorageLabel {
  std::string type;
  std::string name;
};

// The storage of the request's last_storage_url when the chooser is
// restricted to it; nullopt when there is none or it does not parse.
std::optional<StorageLabel> labelFromRestrict(int restrict, const UploadReq& req) {
  if (restrict == 0 || req.last_storage_url.empty()) return std::nullopt;
  auto url = ParseStorageURL(req.last_storage_url);
  if (!url.ok()) {
    OSVIK_ERRORF("upload: last storage url '%s': %s\n", req.last_storage_url, url.status().message());
    return std::nullopt;
  }
  return StorageLabel{url->type, url->storage_name};
}

}  // namespace

// Sizes the requested segments in order, then returns the only size, the sum of two, or for three
// or more the first plus the larger of first and last. With seg_avg_size 10, file size 35 and four
// segments, asking for all gives 10, 10, 10, 5 and the answer 2 * 10 = 20.
uint64_t UploadScheduler::EstimateCacheSize(const UploadReq& req) {
  if (!req.file || !req.segments || req.segments->empty()) return 0;
  const auto& file = *req.file;
  std::vector<uint64_t> sizes;
  sizes.reserve(req.segments->size());
  for (const auto& seg : *req.segments) {
    auto k = GetSegmentIndex(seg, file.id, file.seg_start_no);
    if (!k.ok()) {
      OSVIK_ERRORF("estimate cache size: %s\n", k.status().message());
      // The zero keeps the list aligned with the request, so front and back still stand for its
      // first and last segment.
      sizes.push_back(0);
      continue;
    }
    uint64_t size = 0;
    // Signed, so that num_segs 0 gives -1 and an index of 0 or more matches neither branch.
    const int64_t last = static_cast<int64_t>(file.num_segs) - 1;
    if (*k >= 0 && *k < last) {
      size = file.seg_avg_size;
    } else if (*k == last) {
      const uint64_t before = static_cast<uint64_t>(*k) * file.seg_avg_size;
      // The last segment holds the remainder, 35 - 3 * 10 = 5 in the example above; the comparison
      // keeps the unsigned subtraction from wrapping.
      size = file.size > before ? file.size - before : 0;
    }
    sizes.push_back(size);
  }
  const uint64_t first = sizes.front();
  if (sizes.size() == 1) return first;
  if (sizes.size() == 2) return first + sizes[1];
  return sizes.back() > first ? first + sizes.back() : 2 * first;
}

Result<NodeRecord> UploadScheduler::DispatchUpload(UploadReq& req) const {
  const std::string storage = req.file ? req.file->storage : std::string();
  if (storage.empty()) {
    OSVIK_INFOF("upload: file no storage, dispatch new\n");
    return dispatchNew(req);
  }
  auto url = ParseStorageURL(storage);
  if (!url.ok()) return ErrInvalidStorageURL();
  if (url->type == kStorageFs || url->type == kStorageS3) return dispatchNode(url->node_id);
  if (url->type == kStorageNas) {
    auto ids = env_->storages->GetNodesByStorage(url->type, url->storage_name);
    if (!ids.ok()) return ids.status();
    // The empty type turns off the capacity test in chooseNode, as the file already lives on this
    // storage.
    return chooseNode(*ids, "", req.size);
  }
  return ErrNodeNotFound();
}

Result<NodeRecord> UploadScheduler::dispatchNode(const std::string& node_id) const {
  auto node = env_->registry->GetNode(node_id);
  if (!node.ok()) return node.status();
  // No other node is tried, because the URL ties the file to this one.
  if (!env_->registry->IsOnline(*node, true)) return ErrNodeIsOffline();
  return node;
}

Result<NodeRecord> UploadScheduler::dispatchNew(UploadReq& req) const {
  auto label = labelFromRestrict(restrict_, req);
  std::vector<std::string> ids;
  if (label && !label->type.empty() && !label->name.empty()) {
    auto found = env_->storages->GetNodesByStorage(label->type, label->name);
    if (found.ok()) {
      ids = std::move(*found);
    } else {
      // Only logged: ids stays empty and the upload is placed as if it were unrestricted.
      OSVIK_ERRORF("get nodes by storage failed, %s\n", found.status().message());
    }
  }
  if (!ids.empty()) {
    if (label->type == kStorageS3) req.storage_name = label->name;
    // Final once the storage has nodes: if none of them qualifies, the upload fails rather than
    // moving to another storage.
    return chooseNode(ids, label->type, req.size);
  }
  if (env_->use_ex_scheduler) return dispatchEx(req);

  auto rec = env_->storages->GetRecommendStorage();
  if (!rec.ok()) return rec.status();
  if (rec->type == kStorageS3) req.storage_name = rec->name;
  return chooseNode(rec->node_ids, rec->type, req.size);
}

Result<NodeRecord> UploadScheduler::dispatchEx(UploadReq& req) const {
  const uint64_t cache = EstimateCacheSize(req);
  OSVIK_DEBUGF("estimate cache size :%d\n", cache);
  std::vector<std::string> skip;
  for (int attempt = 0; attempt < kExSchedulerAttempts; ++attempt) {
    if (!env_->ex) break;
    // The shifts turn both figures into units of 1024, rounding down: 4096 becomes 4 and 1023
    // becomes 0.
    ExChoice choice = env_->ex->GetNode(static_cast<int64_t>(req.max_bitrate >> 10), static_cast<int64_t>(cache >> 10),
                                        skip, {}, kOperationUpload);
    // An empty answer uses up an attempt but adds nothing to skip, so the next request repeats the
    // same list.
    if (!choice.found) continue;
    req.storage_name = choice.bucket_id;
    if (auto node = env_->Candidate(choice.node_id)) {
      OSVIK_INFOF("[Exsched] find node(%s) for upload\n", choice.node_id);
      return std::move(*node);
    }
    skip.push_back(choice.node_id);
  }
  return platform::Status(platform::Code::kNotFound, "[Exsched] not found valid node for upload");
}

Result<NodeRecord> UploadScheduler::chooseNode(const std::vector<std::string>& ids, const std::string& storage_type,
                                               uint64_t size) const {
  std::vector<NodeRecord> nodes;
  for (const auto& id : ids) {
    if (auto node = env_->Candidate(id)) nodes.push_back(std::move(*node));
  }
  if (nodes.empty()) return ErrNodeNotFound();
  // A lone candidate is taken without a capacity test, even when a storage type is given.
  if (nodes.size() == 1) return std::move(nodes.front());
  SortNode4Upload(nodes);
  if (storage_type.empty()) return std::move(nodes.front());
  // The first node in sorted order with room wins: with 10 bytes free on the first and 500 on the
  // second, 100 bytes go to the second and 800 bytes find no node.
  for (auto& node : nodes) {
    if (CanSave(node, size, storage_type)) return std::move(node);
  }
  return ErrNodeNotFound();
}

}  // namespace zone::service
