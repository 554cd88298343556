// The one way a workspace is deleted: the management service deletes it,
// and once it accepted the deletion the cached copy of the workspace is
// dropped, so that no later read serves a workspace that is gone (a user's
// move, a company deletion and the workspace handlers all delete here).
#pragma once

#include <string>

#include "infras/rpc/call.h"
#include "infras/rpc/manage_rpc.h"

namespace bll {

// DeleteWorkspace of `manage` with `headers` (null: none); its answer.
// The cache entry "workspace-<id>" is dropped only on success.
[[nodiscard]] infras::rpc::RpcStatus DeleteWorkspaceAt(const infras::rpc::ManageRPC& manage,
                                                       const infras::rpc::Headers* headers,
                                                       const std::string& workspace_id);

}  // namespace bll
