// Row records of the log tables log_op, log_package, log_file, log_task and
// log_task_hour. The writers that fill them live with the engines; the
// statistics job, the data query service and the back ends read them.
#pragma once

#include <cstdint>
#include <string>

namespace transfer::models {

struct LogOperation {  // log_op
  std::string id;
  std::string operator_id;
  std::string operator_name;
  std::string to_user_id;
  std::string to_user_name;
  int action = 0;
  std::string project_id;
  std::string project_name;
  int64_t operation_at = 0;
  std::string ip;
  std::string details;
  std::string data;  // JSON text of the object
  std::string company_id;
};

struct LogPackage {  // log_package
  std::string id;
  std::string user_id;
  std::string user_name;
  std::string package_id;
  std::string package_name;
  std::string project_id;
  std::string project_name;
  int operation = 0;
  int state = 0;
  int64_t operation_at = 0;
  uint64_t size = 0;
  std::string user_id_upload;
  std::string user_name_upload;
  std::string root_user_id;
  std::string root_user_name;
  int file_cnt = 0;
};

struct LogFile {  // log_file
  std::string id;
  std::string user_id;
  std::string user_name;
  std::string file_id;
  std::string file_name;
  std::string package_id;
  std::string package_name;
  std::string project_id;
  std::string project_name;
  int operation = 0;  // 1 upload, 2 download, 4 deleted file
  int state = 0;
  int64_t operation_at = 0;
  uint64_t size = 0;
  uint64_t finish_size = 0;
  std::string root_user_id;
  std::string root_user_name;
};

struct LogTask {  // log_task
  std::string id;
  std::string task_id;
  std::string user_id;
  std::string user_name;
  std::string file_id;
  std::string file_name;
  std::string package_id;
  std::string package_name;
  std::string project_id;
  std::string project_name;
  std::string zone_id;
  int operation = 0;
  int state = 0;
  int kesto_backend = 0;
  uint64_t avg_bitrate = 0;  // average_bitrate
  std::string peer_ip;
  uint64_t allocated_bitrate = 0;
  uint64_t total_traffic = 0;  // traffic
  uint64_t total_bytes = 0;    // size
  int64_t task_create_at = 0;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  std::string root_user_id;
  std::string root_user_name;
  int64_t create_at = 0;
};

struct LogTaskHour {  // log_task_hour
  std::string id;
  std::string task_id;
  std::string user_id;
  std::string user_name;
  std::string file_id;
  std::string file_name;
  std::string package_id;
  std::string package_name;
  std::string project_id;
  std::string project_name;
  std::string zone_id;
  int operation = 0;
  int kesto_backend = 0;
  uint64_t allocated_bitrate = 0;
  uint64_t avg_bitrate = 0;  // average_bitrate
  uint64_t min_bitrate = 0;
  uint64_t max_bitrate = 0;
  std::string peer_ip;
  uint64_t traffic = 0;
  uint64_t size = 0;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  int period = 0;
  std::string root_user_id;
  std::string root_user_name;
  std::string minute_bitrate_str;  // minute_bitrate: JSON array of minute means
  int64_t create_at = 0;
};

}  // namespace transfer::models
