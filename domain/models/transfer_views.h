// The administration side's records of the tables the transfer service
// writes (packages, files, their jobs, tasks, the operation log); the back
// ends only read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/models/fields.h"

namespace domain::models {

// The deletion facts shown with a deleted package; no table.
struct Deletion {
  int64_t deleted_at = 0;  // Unix seconds
  std::string deleted_by;
  std::string deleted_by_name;
  int64_t real_delete_expires = 0;
  int64_t real_delete_expires_at = 0;  // Unix seconds
};
void to_json(Json& j, const Deletion& r);

// deleted_at is the soft-deletion mark: plain reads leave such rows out.
struct Package {
  std::string id;
  std::string project_id;
  std::string title;
  int64_t size = 0;  // bytes
  std::string notes;
  int64_t num_files = 0;
  int64_t origin_size = 0;  // bytes
  int64_t expires = 0;
  int64_t expires_after_download = 0;
  bool is_closed = false;
  bool is_broken = false;
  bool is_downloadable = false;
  int64_t downloadable_at = 0;
  bool is_deleted = false;
  std::string deleted_by;
  std::optional<Deletion> deletion;  // not stored; null when not filled
  int64_t deleted_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;

  static const char* TableName() { return "package"; }
  static const FieldList<Package>& Fields();
};
void to_json(Json& j, const Package& r);

// deleted_at is the soft-deletion mark; is_deleted is a plain column.
struct PackageJob {
  std::string id;
  std::string user_id;
  std::string package_id;  // not answered
  int64_t operation = 0;   // 1 upload, 2 download
  // 0 new, 1 or 3 in progress, 2 finished, 100 finished by every receiver
  int64_t state = 0;
  bool is_read = false;
  int64_t start_at = 0;   // answered as "start_time"
  int64_t finish_at = 0;  // answered as "finish_time"
  int64_t finished_times = 0;
  int64_t finish_all_at = 0;
  bool is_deleted = false;
  int64_t deleted_at = 0;
  bool is_disable = false;
  int64_t disable_at = 0;
  std::string disable_by;
  int64_t create_at = 0;
  int64_t update_at = 0;

  static const char* TableName() { return "package_job"; }
  static const FieldList<PackageJob>& Fields();
};
void to_json(Json& j, const PackageJob& r);

struct File {
  std::string id;
  std::string name;
  std::string package_id;
  int64_t size = 0;
  std::string project_id;  // answered as "workspace_id"
  std::string path;
  int64_t type = 0;
  int64_t mode = 0;
  std::string path_abs;  // answered as "abs_path"
  int64_t composition = 0;
  int64_t origin_size = 0;
  int64_t num_segs = 0;
  int64_t seg_avg_size = 0;
  std::string storage;  // storage URL
  int64_t storage_mode = 0;
  int64_t encryption_type = 0;
  int64_t encryption_block_size = 0;
  std::string digest_method;
  std::string digest;
  int64_t create_at = 0;
  int64_t update_at = 0;

  static const char* TableName() { return "file"; }
  static const FieldList<File>& Fields();
};
void to_json(Json& j, const File& r);

struct FileJob {
  std::string id;
  std::string user_id;
  std::string file_id;
  int64_t operation = 0;  // 1 upload, 2 download
  std::string package_id;
  int64_t state = 0;
  int64_t finished_size = 0;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  std::string segs_state_bitmap;  // "0b" and one digit per segment
  std::string checked;            // the core's integer column, as text
  int64_t finished_times = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;

  static const char* TableName() { return "file_job"; }
  static const FieldList<FileJob>& Fields();
};
void to_json(Json& j, const FileJob& r);

// A task as listed to administrators.
struct TransferTask {
  std::string id;
  std::string user_id;
  std::string package_id;
  std::string file_id;
  std::string project_id;
  std::string zone_id;
  int64_t operation = 0;  // 1 upload, 2 download
  // 0 created, 1 running, 2 ended, 3 ended abnormally or forced
  int64_t state = 0;
  int64_t allocated_bitrate = 0;  // bits per second
  int64_t max_bitrate = 0;
  int64_t min_bitrate = 0;
  std::string peer_ip;
  int64_t create_at = 0;
  int64_t update_at = 0;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  int64_t total_traffic = 0;  // bytes
  int64_t total_bytes = 0;    // bytes
  int64_t avg_bitrate = 0;    // bits per second
  int64_t kesto_backend = 0;  // 0 UDP, 1 WebSocket

  static const char* TableName() { return "task"; }
  static const FieldList<TransferTask>& Fields();
};
void to_json(Json& j, const TransferTask& r);

// A task as read for job reports; every field under its own name.
struct Task {
  std::string id;
  std::string user_id;
  std::string package_id;
  std::string file_id;
  std::string project_id;
  std::string zone_id;
  int64_t operation = 0;
  int64_t state = 0;
  int64_t allocated_bitrate = 0;
  int64_t max_bitrate = 0;
  int64_t min_bitrate = 0;
  int64_t avg_bitrate = 0;
  std::string peer_ip;
  int64_t total_traffic = 0;
  int64_t total_bytes = 0;
  int64_t kesto_backend = 0;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;

  static const char* TableName() { return "task"; }
  static const FieldList<Task>& Fields();
};
void to_json(Json& j, const Task& r);

// One logged operation (table "log_op").
struct OperationLog {
  std::string id;  // not answered
  std::string operator_id;
  std::string operator_name;
  std::string to_user_id;
  std::string to_user_name;
  int64_t action = 0;
  std::string details;
  std::string project_id;    // answered as "workspace_id"
  std::string project_name;  // answered as "workspace_name"
  int64_t operation_at = 0;
  std::string ip;
  std::string data;
  std::string company_id;

  static const char* TableName() { return "log_op"; }
  static const FieldList<OperationLog>& Fields();
};
void to_json(Json& j, const OperationLog& r);

}  // namespace domain::models
