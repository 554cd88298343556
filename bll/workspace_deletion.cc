// Workspace deletion with its cache drop.
#include "bll/workspace_deletion.h"

#include "infras/repos/record_cache.h"

namespace bll {

// Hands the deletion to the management service and returns its status unchanged; the cache drop in
// between has no say in the answer.
infras::rpc::RpcStatus DeleteWorkspaceAt(const infras::rpc::ManageRPC& manage, const infras::rpc::Headers* headers,
                                         const std::string& workspace_id) {
  infras::rpc::RpcStatus deleted = manage.DeleteWorkspace(headers, workspace_id);
  // Dropped after the deletion: if it went first, a read in between could cache the workspace
  // again.
  if (deleted.ok()) infras::repos::DropCached(infras::repos::CacheKey("workspace", workspace_id));
  return deleted;
}

}  // namespace bll
