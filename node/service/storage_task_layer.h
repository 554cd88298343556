// The task layer of a node that serves no transfer tasks yet: file deletion
// goes to the storage manager, stop requests find nothing to stop, and task
// creation is refused.
#pragma once

#include "node/service/storage/storage_mng.h"
#include "node/service/task_layer.h"

namespace node::service {

class StorageTaskLayer final : public TaskLayer {
 public:
  // `storages` must outlive the layer.
  explicit StorageTaskLayer(storage::StorageManage* storages) : storages_(storages) {}

  void Start() override {}
  // kInternal "tasks are not served by this node" (500, 100 at the zone).
  transfer::Outcome<transfer::msg::TaskRsp> CreateUploadTask(const transfer::msg::UploadReq& req) override;
  transfer::Outcome<transfer::msg::TaskRsp> CreateDownloadTask(const transfer::msg::DownloadReq& req) override;
  transfer::Outcome<transfer::msg::KestoTestTaskRsp> CreateKestoTestTask(
      const transfer::msg::KestoTestTaskReq& req) override;
  transfer::Outcome<> StopTask(const std::string&) override { return {}; }
  transfer::Outcome<> DeleteFile(const transfer::msg::FileInfo& file) override { return storages_->DeleteFile(file); }
  TaskLoad Load() override { return {}; }

 private:
  storage::StorageManage* const storages_;
};

}  // namespace node::service
