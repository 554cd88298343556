// TransferRPC, NotificationRPC and ZoneRPC.
#include "infras/rpc/service_rpcs.h"

#include "platform/jwt/jwt.h"

namespace infras::rpc {

// Makes the calls to the transfer service, the notification service and a single zone, all sent
// through Send. The first two put their request together in place, while the zone calls go through
// ZoneRPC::spec, which signs a new token before each request. Methods that return nodes then parse
// and convert the answer; the others ignore its content.
RpcStatus TransferRPC::DeletePackages(const std::vector<std::string>& package_ids, const std::string& operator_id,
                                      const std::string& company_id) const {
  // A vector converts to a JSON array, so an empty list sends [].
  Json body = package_ids;
  CallSpec s;
  s.method = "DELETE";
  s.url = url_ + "/transfer_private/api/v1/packages";
  s.body = &body;
  s.headers.emplace("operator", operator_id);
  s.headers.emplace("company_id", company_id);
  s.timeout = timeout_;
  auto r = Send(std::move(s));
  if (!r.ok()) return r.failure();
  return Done{};
}

RpcStatus NotificationRPC::MailServerConfigChanged() const {
  CallSpec s;
  s.method = "POST";
  s.url = url_ + "/notification_private/api/v1/mail_server_config";
  s.timeout = timeout_;
  auto r = Send(std::move(s));
  if (!r.ok()) return r.failure();
  return Done{};
}

RpcResult<std::string> ZoneRPC::Token() const {
  // Without a manager code there is no issuer to sign for, so zone calls fail here before anything
  // is sent.
  if (code_.empty()) return RpcFailure::Plain({platform::Code::kInvalid, "should set zerin manager code first"});
  // The clock is read once so that "exp" is exactly 600 seconds after "iat": 1000 gives 1600.
  int64_t now = now_();
  platform::jwt::Claims c;
  c.Set("iss", code_).Set("aud", zone_.id).Set("iat", now).Set("exp", now + kTokenSeconds);
  auto t = platform::jwt::SignHs256(c, prefix_ + zone_.secret_key);
  if (!t.ok()) return RpcFailure::Plain(t.status());
  return std::move(t).value();
}

// A token failure is handed on in place of a spec, so callers must check the result before using
// it.
RpcResult<CallSpec> ZoneRPC::spec(const char* method, const std::string& path) const {
  auto token = Token();
  if (!token.ok()) return token.failure();
  CallSpec s;
  s.method = method;
  s.url = zone_.host + "/zone/api/v1" + path;
  s.headers.emplace("Authorization", "Bearer " + *token);
  s.timeout = timeout_;
  return s;
}

RpcResult<NodesRsp> ZoneRPC::GetNodes() const {
  auto s = spec("GET", "/nodes");
  if (!s.ok()) return s.failure();
  auto r = Send(*s);
  if (!r.ok()) return r.failure();
  auto j = ParseAnswer(*r);
  if (!j.ok()) return j.failure();
  if (!j->is_object()) return RpcFailure::Plain({platform::Code::kInvalid, "nodes answer is not an object"});
  NodesRsp out;
  try {
    // A missing or null "total" stays 0 and missing "nodes" stay empty. The two are not compared
    // with each other.
    if (auto it = j->find("total"); it != j->end() && !it->is_null()) out.total = it->get<int64_t>();
    if (auto it = j->find("nodes"); it != j->end() && !it->is_null()) out.nodes = it->get<std::vector<Node>>();
  } catch (const nlohmann::json::exception& e) {
    return RpcFailure::Plain({platform::Code::kInvalid, std::string("nodes answer: ") + e.what()});
  }
  return out;
}

RpcResult<Node> ZoneRPC::GetNode(const std::string& node_id) const {
  auto s = spec("GET", "/nodes/" + Segment(node_id));
  if (!s.ok()) return s.failure();
  auto r = Send(*s);
  if (!r.ok()) return r.failure();
  auto j = ParseAnswer(*r);
  if (!j.ok()) return j.failure();
  if (!j->is_object()) return RpcFailure::Plain({platform::Code::kInvalid, "node answer is not an object"});
  // The conversion to Node throws on members it cannot read; the catch turns that into a plain
  // failure.
  try {
    return j->get<Node>();
  } catch (const nlohmann::json::exception& e) {
    return RpcFailure::Plain({platform::Code::kInvalid, std::string("node answer: ") + e.what()});
  }
}

RpcStatus ZoneRPC::EditNode(const std::string& node_id, const Json& body) const {
  auto s = spec("PUT", "/nodes/" + Segment(node_id));
  if (!s.ok()) return s.failure();
  // The result gives only const access through *, so a copy is taken to set the body. Inside this
  // method the local name hides the spec method.
  CallSpec spec = *s;
  spec.body = &body;
  auto r = Send(std::move(spec));
  if (!r.ok()) return r.failure();
  return Done{};
}

}  // namespace infras::rpc
