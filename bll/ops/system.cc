// The server configuration steps.
#include "bll/ops/system.h"

namespace bll::ops {

std::variant<domain::models::ServerConfig, bll::Error> GetServerConfig(UseCases& uc) {
  auto row = uc.ServerConfigUC.Repository()->GetServerConfig();
  if (!row.ok()) return bll::NewDatabaseError(row.status().message());
  return std::move(row).value();
}

std::optional<bll::Error> EditServerConfig(UseCases& uc,
                                           const std::variant<infras::rpc::EditServerConfig, bll::Error>& edit) {
  if (const auto* e = std::get_if<bll::Error>(&edit)) return *e;
  auto sent = uc.ServerConfigUC.EditServerConfig({}, std::get<infras::rpc::EditServerConfig>(edit));
  if (!sent.ok()) return bll::FromRpcFailure(sent.failure());
  uc.stores.server_config_cache->Drop();
  return std::nullopt;
}

}  // namespace bll::ops
