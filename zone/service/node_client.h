// The zone's calls into a node's HTTP API at http://<row addr>:9008/node/api/v1.
// Every call carries "Authorization: Bearer <token>", an HS256 token with
// "iss" this zone's id, "aud" the node id and a 5-minute "exp", signed with
// the API key the node got at its last login; bodies are JSON.
//
// Results: the decoded answer on status 200; the node's own Error (its
// status, "errno", "errmsg") for any other status, so that it reaches the
// zone's caller unchanged; a platform::Status for a transport failure,
// time-out, an answer that does not decode, or a node without an API key
// (nothing is sent then). Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"
#include "zone/service/node_record.h"
#include "zone/service/tokens.h"

namespace zone::service {

struct NodeClientOptions {
  int port = 9008;
  std::chrono::milliseconds timeout{5000};
};

class NodeClient {
 public:
  explicit NodeClient(std::shared_ptr<const ZoneTokens> tokens, NodeClientOptions options = {});

  // POST /upload
  transfer::Outcome<transfer::msg::TaskRsp> Upload(const NodeRecord& node, const transfer::msg::UploadReq& req) const;
  // POST /download
  transfer::Outcome<transfer::msg::TaskRsp> Download(const NodeRecord& node,
                                                     const transfer::msg::DownloadReq& req) const;
  // POST /kesto_test
  transfer::Outcome<transfer::msg::KestoTestTaskRsp> KestoTest(const NodeRecord& node,
                                                               const transfer::msg::KestoTestTaskReq& req) const;
  // POST /tasks/stop with the task ids.
  transfer::Outcome<> StopTasks(const NodeRecord& node, const std::vector<std::string>& task_ids) const;
  // DELETE /files with the files.
  transfer::Outcome<> DeleteFiles(const NodeRecord& node, const std::vector<transfer::msg::FileInfo>& files) const;

  // "http://<addr>:<port>/node/api/v1" (an IPv6 address in brackets).
  std::string BaseUrl(const NodeRecord& node) const;

 private:
  // The answer's body on 200.
  transfer::Outcome<std::string> call(const NodeRecord& node, const std::string& method, const std::string& path,
                                      const std::string* body) const;
  template <class R>
  transfer::Outcome<R> callFor(const NodeRecord& node, const std::string& path, const std::string& body) const;

  std::shared_ptr<const ZoneTokens> tokens_;
  NodeClientOptions options_;
};

}  // namespace zone::service
