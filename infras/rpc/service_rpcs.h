// The clients of the transfer service (package deletion), the notification
// service (mail server changed) and of one zone's node routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domain/models/zone.h"
#include "infras/rpc/bodies.h"
#include "infras/rpc/call.h"

namespace infras::rpc {

class TransferRPC {
 public:
  explicit TransferRPC(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(3))
      : url_(std::move(url)), timeout_(timeout) {}
  // DELETE "/transfer_private/api/v1/packages" with the ids as a JSON array
  // and the headers "operator" and "company_id".
  RpcStatus DeletePackages(const std::vector<std::string>& package_ids, const std::string& operator_id,
                           const std::string& company_id) const;

 private:
  std::string url_;
  std::chrono::milliseconds timeout_;
};

class NotificationRPC {
 public:
  explicit NotificationRPC(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(3))
      : url_(std::move(url)), timeout_(timeout) {}
  // POST "/notification_private/api/v1/mail_server_config", no body.
  RpcStatus MailServerConfigChanged() const;

 private:
  std::string url_;
  std::chrono::milliseconds timeout_;
};

// Calls one zone's node routes with a Bearer token: HS256 over the key
// prefix followed by the zone's secret, claims "iss" (the manager code),
// "aud" (the zone id, one text), "iat" and "exp" (10 minutes), one token
// per call.
class ZoneRPC {
 public:
  static constexpr int64_t kTokenSeconds = 600;

  // key_prefix: the program's [rpc] zone_token_key_prefix; now: Unix seconds.
  ZoneRPC(domain::models::Zone zone, std::string manager_code, std::string key_prefix, std::function<int64_t()> now,
          std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : zone_(std::move(zone)),
        code_(std::move(manager_code)),
        prefix_(std::move(key_prefix)),
        now_(std::move(now)),
        timeout_(timeout) {}

  RpcResult<NodesRsp> GetNodes() const;
  RpcResult<Node> GetNode(const std::string& node_id) const;
  RpcStatus EditNode(const std::string& node_id, const Json& body) const;
  // The token of one call; "should set zerin manager code first" without a
  // manager code.
  RpcResult<std::string> Token() const;

 private:
  RpcResult<CallSpec> spec(const char* method, const std::string& path) const;

  domain::models::Zone zone_;
  std::string code_;
  std::string prefix_;
  std::function<int64_t()> now_;
  std::chrono::milliseconds timeout_;
};

}  // namespace infras::rpc
