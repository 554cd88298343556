// Node choice: which online node serves an upload, a download, a file
// deletion or a transfer-protocol test. Candidate node ids come from the
// request's storage URL, the storage registry, the node table or the
// external scheduler; an id is a candidate when its record reads and it is
// online (a stale node met this way is put through the offline sequence).
// Candidates are ordered by node_sorter.h. A chooser only answers a node
// record or a failure (choice_errors.h, or a Redis or database failure);
// calling the node is the task routes' work.
//
// Thread-safe: the choosers keep no state between calls. The only writes
// are the upload request's storage_name and the candidate test's offline
// sequences.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "transfer/msg/task.h"
#include "zone/service/ex_scheduler.h"
#include "zone/service/node_registry.h"
#include "zone/service/storage_manage.h"
#include "zone/service/storage_url.h"

namespace zone::service {

// What the choosers share. Written at start-up only.
struct SchedulerEnv {
  NodeRegistry* registry = nullptr;
  StorageManage* storages = nullptr;
  platform::db::Executor* db = nullptr;
  bool use_ex_scheduler = false;
  std::shared_ptr<ExScheduler> ex;  // set when use_ex_scheduler

  // The record of a candidate node, or nullopt (also for an id that does
  // not read). `row`, when given, is the node's row already read.
  std::optional<NodeRecord> Candidate(const std::string& id, const models::Node* row = nullptr) const;
};

// Attempts the external scheduler gets before a choice fails.
inline constexpr int kExSchedulerAttempts = 3;

class UploadScheduler {
 public:
  // restrict != 0: an upload without a storage of its own goes to the
  // storage of the request's last_storage_url.
  UploadScheduler(std::shared_ptr<const SchedulerEnv> env, int restrict) : env_(std::move(env)), restrict_(restrict) {}

  // A file with a storage URL: "fs"/"s3" its node (ErrNodeIsOffline when
  // not online, the read error when unknown), "nas" any node of that
  // storage, other types ErrNodeNotFound, a URL that does not parse
  // ErrInvalidStorageURL. A file without: see dispatchNew in the .cc. May
  // set req.storage_name.
  [[nodiscard]] platform::Result<NodeRecord> DispatchUpload(transfer::msg::UploadReq& req) const;

  // Bytes the node's object-storage cache must hold for the request: at
  // most two segments (the first, and the larger of the first and the
  // last). A segment id that is not the file's counts 0 and is logged; no
  // segment ids give 0.
  static uint64_t EstimateCacheSize(const transfer::msg::UploadReq& req);

 private:
  platform::Result<NodeRecord> dispatchNew(transfer::msg::UploadReq& req) const;
  platform::Result<NodeRecord> dispatchNode(const std::string& node_id) const;
  platform::Result<NodeRecord> chooseNode(const std::vector<std::string>& ids, const std::string& storage_type,
                                          uint64_t size) const;
  platform::Result<NodeRecord> dispatchEx(transfer::msg::UploadReq& req) const;

  std::shared_ptr<const SchedulerEnv> env_;
  int restrict_;
};

class DownloadScheduler {
 public:
  explicit DownloadScheduler(std::shared_ptr<const SchedulerEnv> env) : env_(std::move(env)) {}

  // "fs": the file's node (ErrNodeNotFound when unknown, ErrNodeIsOffline
  // when not online); "s3" with the external scheduler: its choice; "s3"
  // without it and "nas": the first of the storage's candidates in
  // download order; other types ErrNodeNotFound. A URL that does not parse:
  // the parser's error.
  [[nodiscard]] platform::Result<NodeRecord> DispatchDownload(const transfer::msg::DownloadReq& req) const;
  // "fs" as a download; "s3"/"nas" the first candidate in registry order,
  // unsorted; other types ErrNodeNotFound.
  [[nodiscard]] platform::Result<NodeRecord> DispatchDeleteFile(const transfer::msg::FileInfo& file) const;

 private:
  platform::Result<NodeRecord> dispatchFS(const StorageURL& url) const;

  std::shared_ptr<const SchedulerEnv> env_;
};

class KestoTestScheduler {
 public:
  explicit KestoTestScheduler(std::shared_ptr<const SchedulerEnv> env) : env_(std::move(env)) {}

  // The first of all candidate nodes of the table, in upload order for
  // operation 1, else in download order. ErrNodeNotFound without one; the
  // table's read error.
  [[nodiscard]] platform::Result<NodeRecord> Dispatch(const transfer::msg::KestoTestTaskReq& req) const;

 private:
  std::shared_ptr<const SchedulerEnv> env_;
};

// The process-wide node choice (NodeScheduler). `restrict` of the upload
// chooser is 1.
class Scheduler {
 public:
  // Everything given must outlive the scheduler.
  Scheduler(NodeRegistry& registry, StorageManage& storages, platform::db::Executor& db, bool use_ex_scheduler);

  // Plugs the external scheduler in. REQUIRES: at start-up, before any
  // choice.
  void SetExScheduler(std::shared_ptr<ExScheduler> ex) { env_->ex = std::move(ex); }

  const UploadScheduler& Upload() const { return upload_; }
  const DownloadScheduler& Download() const { return download_; }
  const KestoTestScheduler& KestoTest() const { return kesto_test_; }

 private:
  std::shared_ptr<SchedulerEnv> env_;
  UploadScheduler upload_;
  DownloadScheduler download_;
  KestoTestScheduler kesto_test_;
};

}  // namespace zone::service
