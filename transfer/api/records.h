// The request and answer bodies of the transfer service's own routes
// (transfer requests, transfer-error reports, protocol tests, the internal
// API), with their JSON reading and writing. Decoding follows the rules of
// transfer/msg/json_codec.h: missing or null keys keep the defaults, a
// key of the wrong type fails the whole body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "transfer/msg/manage.h"
#include "transfer/msg/task.h"
#include "transfer/msg/transfer_request.h"

namespace transfer::api {

// POST /files/:id/transfer
using msg::TransferReq;
using msg::TransferRsp;

// POST /transfer_error
struct TransferErrorReq {
  std::string package_id;  // "package_id"
  std::string operation;   // "operation": "upload" or "download"
  int err_no = 0;          // "errno"; 0 no error
  std::string errmsg;      // "errmsg"
};

// POST /kesto_test/transfer
struct KestoTestRequest {
  std::string zone_id;        // "zone_id"
  std::string operation;      // "operation": "upload" or "download"
  int kesto_backend = 0;      // "kesto_backend"
  uint64_t limit_bps = 0;     // "limit_bps"
  uint64_t max_bytes = 0;     // "max_bytes"
  uint32_t max_duration = 0;  // "max_duration"
};

struct KestoTestResponse {
  std::string task_id;        // "task_id"
  std::string host;           // "host"
  int port = 0;               // "port"
  int kesto_backend = 0;      // "kesto_backend"
  uint64_t limit_bps = 0;     // "limit_bps": the bit rate the node allocated
  uint64_t max_bytes = 0;     // "max_bytes", left out when 0
  uint32_t max_duration = 0;  // "max_duration", left out when 0
  std::string operation;      // "operation": the request's text
  std::string peer_ip;        // "peer_ip"
};

// GET /kesto_test/zones
struct ZoneEntry {
  std::string id;           // "id"
  std::string name;         // "name"
  std::string description;  // "description"
};

// GET /active_task_traffic
struct TasksSizeTraffic {
  std::string project_id;    // "project_id"
  int64_t size = 0;          // "size"
  int64_t traffic_up = 0;    // "traffic_up"
  int64_t traffic_down = 0;  // "traffic_down"
};

// DELETE /project/:id
struct ProjectDeletedReq {
  std::string operator_id;              // "operator_id"
  std::optional<msg::Project> project;  // "project", with its "creater"
};

// "upload" 1, "download" 2, any other text 0.
int OperationNumber(std::string_view text);

[[nodiscard]] platform::Status Decode(std::string_view text, TransferReq* out);
[[nodiscard]] platform::Status Decode(std::string_view text, TransferErrorReq* out);
[[nodiscard]] platform::Status Decode(std::string_view text, KestoTestRequest* out);
[[nodiscard]] platform::Status Decode(std::string_view text, ProjectDeletedReq* out);
[[nodiscard]] platform::Status Decode(std::string_view text, std::vector<std::string>* out);
[[nodiscard]] platform::Status Decode(std::string_view text, std::vector<msg::TaskState>* out);

std::string Encode(const KestoTestResponse& v);
// null for an empty list.
std::string Encode(const std::vector<ZoneEntry>& v);
std::string Encode(const std::vector<TasksSizeTraffic>& v);

}  // namespace transfer::api
