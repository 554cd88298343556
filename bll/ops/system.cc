// The server configuration steps.
#include "bll/ops/system.h"

namespace bll::ops {

// Reads go straight to the product database through the repository and never consult the cache,
// while edits leave by RPC and touch the cache only afterwards.
bll::Outcome<domain::models::ServerConfig> GetServerConfig(UseCases& uc) {
  auto row = uc.ServerConfigUC.Repository()->GetServerConfig();
  if (!row.ok()) return bll::NewDatabaseError(row.status().message());
  return std::move(row).value();
}

std::optional<bll::Error> EditServerConfig(UseCases& uc, const bll::Outcome<infras::rpc::EditServerConfig>& edit) {
  if (!edit.ok()) return edit.error();
  auto sent = uc.ServerConfigUC.EditServerConfig({}, edit.value());
  if (!sent.ok()) return bll::FromRpcFailure(sent.failure());
  // Reached only after a successful send; a refused edit leaves the cached copy.
  uc.stores.server_config_cache->Drop();
  return std::nullopt;
}

}  // namespace bll::ops
