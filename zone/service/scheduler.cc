// Node choice for downloads, deletions and transfer-protocol tests, and the
// candidate test the choosers share.
#include "zone/service/scheduler.h"

#include "osvik/utils/log/log.h"
#include "zone/models/node.h"
#include "zone/service/choice_errors.h"
#include "zone/service/node_sorter.h"

namespace zone::service {

using platform::Result;

// Picks the node that serves a request, starting from the storage URL or, for protocol tests, from
// all node rows. Candidate turns an id into an online node or nothing, hiding why a node was
// refused, so that the choosers can move on to the next id. The online tests here pass the kick
// flag, so merely looking for a node can start the offline sequence of one that has gone silent.
std::optional<NodeRecord> SchedulerEnv::Candidate(const std::string& id, const models::Node* row) const {
  auto node = registry->GetNode(id, row);
  if (!node.ok()) return std::nullopt;
  if (!registry->IsOnline(*node, true)) return std::nullopt;
  return std::move(*node);
}

// The schedulers share one SchedulerEnv, which holds plain pointers to the registry, the storages
// and the database; these must outlive it.
Scheduler::Scheduler(NodeRegistry& registry, StorageManage& storages, platform::db::Executor& db, bool use_ex_scheduler)
    : env_(std::make_shared<SchedulerEnv>(SchedulerEnv{&registry, &storages, &db, use_ex_scheduler, nullptr})),
      upload_(env_, 1),
      download_(env_),
      kesto_test_(env_) {}

// ---------------------------------------------------------------- download

Result<NodeRecord> DownloadScheduler::dispatchFS(const StorageURL& url) const {
  auto node = env_->registry->GetNode(url.node_id);
  // Only a missing row becomes the not-found error; a database or Redis failure is passed on as it
  // is.
  if (!node.ok()) return models::IsNotExist(node.status()) ? ErrNodeNotFound() : node.status();
  if (!env_->registry->IsOnline(*node, true)) return ErrNodeIsOffline();
  return node;
}

Result<NodeRecord> DownloadScheduler::DispatchDownload(const transfer::msg::DownloadReq& req) const {
  auto url = ParseStorageURL(req.file ? req.file->storage : std::string());
  if (!url.ok()) return url.status();
  if (url->type == kStorageFs) return dispatchFS(*url);
  // Once this branch is taken there is no fallback to the storage's own node list: no external
  // scheduler, or no usable answer, ends in kNotFound.
  if (url->type == kStorageS3 && env_->use_ex_scheduler) {
    std::vector<std::string> skip;
    for (int attempt = 0; attempt < kExSchedulerAttempts; ++attempt) {
      if (!env_->ex) break;
      // The shift divides the bitrate by 1024, dropping the remainder: 5242880 becomes 5120.
      ExChoice choice = env_->ex->GetNode(static_cast<int64_t>(req.max_bitrate >> 10), 0, skip, {}, kOperationDownload);
      // An empty answer uses up an attempt and leaves skip unchanged, so the next round asks the
      // same question again; only nodes that Candidate refused are excluded.
      if (!choice.found) continue;
      if (auto node = env_->Candidate(choice.node_id)) return std::move(*node);
      skip.push_back(choice.node_id);
    }
    return platform::Status(platform::Code::kNotFound, "ex sched not found valid node for download");
  }
  if (url->type == kStorageS3 || url->type == kStorageNas) {
    auto ids = env_->storages->GetNodesByStorage(url->type, url->storage_name);
    if (!ids.ok()) return ids.status();
    std::vector<NodeRecord> nodes;
    for (const auto& id : *ids) {
      if (auto node = env_->Candidate(id)) nodes.push_back(std::move(*node));
    }
    if (nodes.empty()) return ErrNodeNotFound();
    // Candidates are collected in full before sorting, as the best one may come last in the list.
    if (nodes.size() > 1) SortNode4Download(nodes);
    return std::move(nodes.front());
  }
  return ErrNodeNotFound();
}

Result<NodeRecord> DownloadScheduler::DispatchDeleteFile(const transfer::msg::FileInfo& file) const {
  auto url = ParseStorageURL(file.storage);
  if (!url.ok()) return url.status();
  if (url->type == kStorageFs) return dispatchFS(*url);
  if (url->type == kStorageS3 || url->type == kStorageNas) {
    auto ids = env_->storages->GetNodesByStorage(url->type, url->storage_name);
    if (!ids.ok()) return ids.status();
    // Deletion takes the first online node, without comparing load; ids after it are not tested,
    // so they are not kicked either.
    for (const auto& id : *ids) {
      if (auto node = env_->Candidate(id)) return std::move(*node);
    }
    return ErrNodeNotFound();
  }
  return ErrNodeNotFound();
}

// ---------------------------------------------------------------- protocol test

Result<NodeRecord> KestoTestScheduler::Dispatch(const transfer::msg::KestoTestTaskReq& req) const {
  auto rows = models::GetNodes(*env_->db);
  if (!rows.ok()) return rows.status();
  std::vector<NodeRecord> nodes;
  for (const auto& row : *rows) {
    // Passing the row already read spares GetNode a table query for each node.
    if (auto node = env_->Candidate(row.id, &row)) nodes.push_back(std::move(*node));
  }
  if (nodes.empty()) return ErrNodeNotFound();
  // Any operation other than upload gets the download order.
  if (req.operation == kOperationUpload) {
    SortNode4Upload(nodes);
  } else {
    SortNode4Download(nodes);
  }
  return std::move(nodes.front());
}

}  // namespace zone::service
