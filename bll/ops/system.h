// The server configuration: its row read from the product database, its
// edit sent to the management service.
#pragma once

#include <optional>

#include "bll/error.h"
#include "bll/use_case_registry.h"
#include "infras/rpc/bodies.h"

namespace bll::ops {

// The stored configuration; 500/151 with the text on any failure.
bll::Outcome<domain::models::ServerConfig> GetServerConfig(UseCases& uc);

// The bound edit's refusal, or the edit sent to the management service
// (its error); once sent, the cached configuration is dropped so the next
// read fetches the row the management service wrote. REQUIRES:
// uc.stores.server_config_cache.
std::optional<bll::Error> EditServerConfig(UseCases& uc, const bll::Outcome<infras::rpc::EditServerConfig>& edit);

}  // namespace bll::ops
