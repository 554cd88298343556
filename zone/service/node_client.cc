// Calls from the zone into a node.
#include "zone/service/node_client.h"

#include "osvik/utils/http/client.h"
#include "transfer/msg/json_codec.h"

namespace zone::service {

// Sends typed requests to a node and maps the answers to outcomes. Each public method encodes its
// request as JSON and passes through call, which signs a token with the key in the node's record,
// sends the request and sorts the answer by status. Methods with a typed answer go through
// callFor, which decodes the body; the others ignore it.
NodeClient::NodeClient(std::shared_ptr<const ZoneTokens> tokens, NodeClientOptions options)
    : tokens_(std::move(tokens)), options_(options) {}

std::string NodeClient::BaseUrl(const NodeRecord& node) const {
  const std::string& addr = node.row.addr;
  // A colon occurs only in an IPv6 address, which needs brackets in a URL to keep it apart from
  // the port.
  std::string host = addr.find(':') != std::string::npos ? "[" + addr + "]" : addr;
  return "http://" + host + ":" + std::to_string(options_.port) + "/node/api/v1";
}

transfer::Outcome<std::string> NodeClient::call(const NodeRecord& node, const std::string& method,
                                                const std::string& path, const std::string* body) const {
  // A token is made for every call from the record passed in, so a record read before the node's
  // latest login carries an outdated key.
  auto token = tokens_->NodeCallToken(node.id(), node.api_key);
  if (!token.ok()) return token.status();
  osvik::http::Headers headers{{"Authorization", "Bearer " + *token}};
  if (body != nullptr) headers.emplace("Content-Type", "application/json");
  auto rsp =
      osvik::http::CallAPI(method, BaseUrl(node) + path, body ? *body : std::string(), &headers, options_.timeout);
  if (!rsp.ok()) return rsp.status();
  // Only 200 is success; any other status, 204 included, is decoded as an error.
  if (rsp->status == 200) return std::move(rsp->body);
  auto err = transfer::msg::DecodeError(rsp->status, rsp->body);
  // An error body that does not decode gives the decoder's status in place of a node error.
  if (!err.ok()) return err.status();
  return *err;
}

template <class R>
transfer::Outcome<R> NodeClient::callFor(const NodeRecord& node, const std::string& path,
                                         const std::string& body) const {
  auto text = call(node, "POST", path, &body);
  // The fault is passed on whole, be it the node's own error or a local status.
  if (!text.ok()) return text.fault();
  R out;
  // The node has already answered 200 here, so this failure does not mean that the request had no
  // effect.
  if (auto s = transfer::msg::Decode(*text, &out); !s.ok()) return s;
  return out;
}

transfer::Outcome<transfer::msg::TaskRsp> NodeClient::Upload(const NodeRecord& node,
                                                             const transfer::msg::UploadReq& req) const {
  return callFor<transfer::msg::TaskRsp>(node, "/upload", transfer::msg::Encode(req));
}

transfer::Outcome<transfer::msg::TaskRsp> NodeClient::Download(const NodeRecord& node,
                                                               const transfer::msg::DownloadReq& req) const {
  return callFor<transfer::msg::TaskRsp>(node, "/download", transfer::msg::Encode(req));
}

transfer::Outcome<transfer::msg::KestoTestTaskRsp> NodeClient::KestoTest(
    const NodeRecord& node, const transfer::msg::KestoTestTaskReq& req) const {
  return callFor<transfer::msg::KestoTestTaskRsp>(node, "/kesto_test", transfer::msg::Encode(req));
}

transfer::Outcome<> NodeClient::StopTasks(const NodeRecord& node, const std::vector<std::string>& task_ids) const {
  std::string body = transfer::msg::Encode(task_ids);
  auto r = call(node, "POST", "/tasks/stop", &body);
  if (!r.ok()) return r.fault();
  return {};
}

transfer::Outcome<> NodeClient::DeleteFiles(const NodeRecord& node,
                                            const std::vector<transfer::msg::FileInfo>& files) const {
  std::string body = transfer::msg::Encode(files);
  // The file list travels in the body of the DELETE request, encoded as a bare JSON array.
  auto r = call(node, "DELETE", "/files", &body);
  if (!r.ok()) return r.fault();
  return {};
}

}  // namespace zone::service
