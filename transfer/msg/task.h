// The zone-protocol records that travel transfer service -> zone -> node and
// back: task requests, their replies, progress reports and file descriptions.
// JSON keys are fixed by the protocol; an embedded record's keys sit at the
// top level of the embedding one. Decoding leaves missing or null keys at
// their defaults and refuses keys of the wrong type (see json_codec.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace transfer::msg {

// A file's properties as the client application declared them.
struct FileProfile {
  std::string name;                    // "name"
  uint64_t size = 0;                   // "size", bytes
  int type = 0;                        // "type"
  std::string path;                    // "path", relative to the package
  std::string abs_path;                // "abs_path", on the sender's machine
  int mode = 0;                        // "mode"
  int composition = 0;                 // "composition"
  uint64_t origin_size = 0;            // "origin_size", bytes
  int encryption_type = 0;             // "encryption_type"
  uint32_t encryption_block_size = 0;  // "encryption_block_size", bytes
  std::string digest_method;           // "digest_method"
  std::string digest;                  // "digest"
};

// One file of a task request; the FileProfile keys sit at its top level.
struct FileInfo : FileProfile {
  std::string id;             // "Id", 24 hexadecimal digits
  std::string package_id;     // "PackageId"
  std::string project_id;     // "ProjectId"
  std::string storage;        // "Storage": storage URL, empty until first placed
  int storage_mode = 0;       // "StorageMode"
  int num_segs = 0;           // "NumSegs"
  uint64_t seg_avg_size = 0;  // "SegAvgSize": size of every segment but the last
  int seg_start_no = 0;       // "SegStartNo": number of the first segment (1)
};

// The common head of every task request.
struct BaseTask {
  std::string manage_center_codename;                // "manage_center_codename"
  std::string task_id;                               // "task_id"
  std::string user_id;                               // "user_id"
  std::optional<FileInfo> file;                      // "file", null in a protocol test
  uint64_t max_bitrate = 0;                          // "max_bitrate", bits per second
  std::optional<std::vector<std::string>> segments;  // "segments", null in a protocol test
  int kesto_backend = 0;                             // "kesto_backend": 0 UDP, 1 WebSocket
  // "client_ip": the address the transfer service saw the client's request
  // come from; the node admits the task's connections only from it. Written
  // only when set, and a request without it is served as before.
  std::string client_ip;
};

struct UploadReq : BaseTask {
  uint64_t size = 0;             // "Size": bytes of the listed segments
  std::string last_storage_url;  // "last_storage_url"
  std::string storage_name;      // "storage_name", filled by the zone
};

struct DownloadReq : BaseTask {
  std::string uploader_id;  // "UploaderId"
};

// A transfer-protocol test: user_id empty, file and segments null.
struct KestoTestTaskReq : BaseTask {
  int operation = 0;          // "operation": 1 upload, 2 download, seen from the client
  uint64_t max_bytes = 0;     // "max_bytes", 0: the node's default
  uint32_t max_duration = 0;  // "max_duration", seconds, 0: the node's default
};

struct TaskRsp {
  std::string task_id;       // "task_id"
  uint64_t max_bitrate = 0;  // "max_bitrate", bits per second
  std::string host;          // "host", filled by the zone
  int port = 0;              // "port"
  std::string token;         // "token", always empty
  std::string storage_url;   // "storage_url"
  int kesto_backend = 0;     // "kesto_backend"
};

struct KestoTestTaskRsp : TaskRsp {
  int operation = 0;
  uint64_t max_bytes = 0;
  uint32_t max_duration = 0;
};

// One progress report of a node: a task report (empty segment_id) or a
// segment report.
struct TaskState {
  std::string manage_center_codename;  // "manage_center_codename"
  std::string task_id;                 // "task_id"
  std::string file_id;                 // "file_id"
  int state = 0;                       // "state": 1 running, 2 finished, 3 failed or stopped
  std::string segment_id;              // "segment_id", empty in a task report
  uint64_t traffic = 0;                // "traffic": network bytes of this connection
  uint64_t bitrate = 0;                // "bitrate", bits per second, 0: no sample
  uint64_t bytes = 0;                  // "bytes": payload bytes of this connection
  uint64_t accu_bytes = 0;             // "accu_bytes": bytes of the segment completed
  uint64_t total_bytes = 0;            // "total_bytes": payload bytes of the task
  uint64_t total_traffic = 0;          // "total_traffic": network bytes of the task
  int64_t timestamp = 0;               // "timestamp", Unix seconds
  std::string storage_name;            // "storage_name"
  int operation = 0;                   // "operation": 1 upload, 2 download

  bool IsTaskReport() const { return segment_id.empty(); }
};

// nlohmann::json hooks; from_json throws on a key of the wrong type, like
// nlohmann's own conversions. Prefer Encode/Decode of json_codec.h.
void to_json(nlohmann::json& j, const FileProfile& v);
void from_json(const nlohmann::json& j, FileProfile& v);
void to_json(nlohmann::json& j, const FileInfo& v);
void from_json(const nlohmann::json& j, FileInfo& v);
void to_json(nlohmann::json& j, const BaseTask& v);
void from_json(const nlohmann::json& j, BaseTask& v);
void to_json(nlohmann::json& j, const UploadReq& v);
void from_json(const nlohmann::json& j, UploadReq& v);
void to_json(nlohmann::json& j, const DownloadReq& v);
void from_json(const nlohmann::json& j, DownloadReq& v);
void to_json(nlohmann::json& j, const KestoTestTaskReq& v);
void from_json(const nlohmann::json& j, KestoTestTaskReq& v);
void to_json(nlohmann::json& j, const TaskRsp& v);
void from_json(const nlohmann::json& j, TaskRsp& v);
void to_json(nlohmann::json& j, const KestoTestTaskRsp& v);
void from_json(const nlohmann::json& j, KestoTestTaskRsp& v);
void to_json(nlohmann::json& j, const TaskState& v);
void from_json(const nlohmann::json& j, TaskState& v);

}  // namespace transfer::msg
