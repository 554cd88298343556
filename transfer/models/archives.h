// Row records of the archive tables: copies of a package, its files,
// package jobs and file jobs, made at real deletion. Nothing reads them.
#pragma once

#include <cstdint>
#include <string>

namespace transfer::models {

// Plain records, one per archive table, that hold the copied columns by value. Each has its own id
// and create_at beside the id and the create and update times of the row it was copied from, so
// the two sets must not be mixed when a record is filled. Numbers start at zero and flags at
// false, so a column left unset is stored as that value and not as unknown. The package_id field
// links the four kinds of record.
struct PackageArchive {  // archive_package
  int64_t id = 0;        // auto-increment
  std::string package_id;
  std::string title;
  std::string notes;
  int num_files = 0;
  uint64_t size = 0;
  uint64_t origin_size = 0;
  int64_t expires = 0;
  int64_t expires_after_download = 0;
  bool is_closed = false;
  bool is_broken = false;
  bool is_deleted = false;
  bool is_content_deleted = false;
  bool is_downloadable = false;
  int64_t downloadable_at = 0;
  std::string deleted_by;
  int64_t deleted_at = 0;
  int64_t real_delete_expires = 0;
  // Id and name are both held in the row, so the name can be had without a join to the project
  // table.
  std::string project_id;
  std::string project_name;
  int64_t package_create_at = 0;
  int64_t package_update_at = 0;
  int64_t create_at = 0;
};

// Sizes are unsigned 64-bit while the times are signed, as in the other records here; keep the
// types when copying, since a narrower one would cut large files.
struct FileArchive {  // archive_file
  int64_t id = 0;
  std::string file_id;
  std::string package_id;
  std::string name;
  std::string path;
  int type = 0;
  uint64_t size = 0;
  int mode = 0;
  std::string path_abs;
  int composition = 0;
  uint64_t origin_size = 0;
  int num_segs = 0;
  uint64_t seg_avg_size = 0;
  std::string storage;
  int storage_mode = 0;
  int encryption_type = 0;
  uint32_t encryption_block_size = 0;
  std::string digest_method;
  std::string digest;
  std::string project_id;
  std::string project_name;
  int64_t file_create_at = 0;
  int64_t file_update_at = 0;
  int64_t create_at = 0;
};

// package_job_id is the copied job's key and id the archive row's own; operation and state are
// bare integers, with no range check in this record.
struct PackageJobArchive {  // archive_packagejob
  int64_t id = 0;
  std::string package_job_id;
  std::string package_id;
  int operation = 0;
  std::string user_id;
  int state = 0;
  bool is_read = false;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  int finished_times = 0;
  int64_t finish_all_at = 0;
  bool is_deleted = false;
  int64_t deleted_at = 0;
  bool is_disable = false;
  std::string disable_by;
  int64_t disable_at = 0;
  int64_t package_job_create_at = 0;
  int64_t package_job_update_at = 0;
  int64_t create_at = 0;
};

// Names its file, user and package directly, so one row can be placed without reading the other
// archive tables.
struct FileJobArchive {  // archive_filejob
  int64_t id = 0;
  std::string file_job_id;
  std::string file_id;
  int operation = 0;
  std::string user_id;
  std::string package_id;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  uint64_t finished_size = 0;
  int state = 0;
  std::string segs_state_bitmap;  // TEXT, like file_job's
  int checked = 0;
  int finished_times = 0;
  int64_t file_job_create_at = 0;
  int64_t file_job_update_at = 0;
  int tasks_count = 0;
  uint64_t max_bitrate = 0;
  uint64_t min_bitrate = 0;
  uint64_t avg_bitrate = 0;
  std::string peer_ips;
  int64_t create_at = 0;
};

}  // namespace transfer::models
