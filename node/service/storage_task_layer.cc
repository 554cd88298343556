// Refusing task creation where no task code is linked.
#include "node/service/storage_task_layer.h"

namespace node::service {
namespace {

// Refuses each of the three task creation calls with the same internal error, without reading the
// request. The status converts to whichever Outcome type the method returns, so code and text are
// kept in one place.
platform::Status notServed() {
  return platform::Status(platform::Code::kInternal, "tasks are not served by this node");
}

}  // namespace

transfer::Outcome<transfer::msg::TaskRsp> StorageTaskLayer::CreateUploadTask(const transfer::msg::UploadReq&) {
  return notServed();
}

transfer::Outcome<transfer::msg::TaskRsp> StorageTaskLayer::CreateDownloadTask(const transfer::msg::DownloadReq&) {
  return notServed();
}

transfer::Outcome<transfer::msg::KestoTestTaskRsp> StorageTaskLayer::CreateKestoTestTask(
    const transfer::msg::KestoTestTaskReq&) {
  return notServed();
}

}  // namespace node::service
