// The server configuration steps.
#include "bll/ops/system.h"

#include "mirel/utils/cache/redis.h"

namespace bll::ops {
namespace {

constexpr const char* kServerConfigKey = "serverconfig";

}  // namespace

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
  mirel::cache::DoDel(kServerConfigKey);
  return std::nullopt;
}

}  // namespace bll::ops
