// The body of the management service's "/pkg_events": who is to be told of
// which package event, with the package view the transfer API also shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/msg/manage.h"

namespace transfer::misc {

// Notification types.
inline constexpr char kNtNew[] = "new";
inline constexpr char kNtStartDownloading[] = "start_downloading";
inline constexpr char kNtFinishDownloading[] = "finish_downloading";
inline constexpr char kNtFinishOwnUpload[] = "finish_own_upload";
inline constexpr char kNtFinishOwnDownload[] = "finish_own_download";
inline constexpr char kNtUploadPkgDelete[] = "upload_pkg_delete";
inline constexpr char kNtDownloadPkgDelete[] = "download_pkg_delete";
inline constexpr char kNtTransferError[] = "transfer_error";

// PackageState and TransferState: "user", "start_time", "finish_time",
// "finished_size", "finished_times", "state".
struct TransferState {
  msg::UserInfo user;
  int64_t start_time = 0;
  int64_t finish_time = 0;
  uint64_t finished_size = 0;
  int finished_times = 0;
  int state = 0;
};

// Exactly one member is set; every key is written, the others null.
struct DeleteReason {
  std::optional<msg::UserInfo> deleted_by;       // "deleted_by"
  std::optional<int> expired;                    // "expired"
  std::optional<int> admin;                      // "admin"
  std::optional<msg::UserInfo> recv_deleted_by;  // "recv_deleted_by"
};

// The reason of a deletion by `deleter`: "admin"/"manager" admin 1, the two
// expiries expired 1, any other text (a user id) deleted_by that user.
DeleteReason DeleteReasonOf(const std::string& deleter);

struct TransferError {
  std::string package_id;  // "package_id"
  int operation = 0;       // "operation": 1 upload, 2 download
  int err_no = 0;          // "errno"
  std::string errmsg;      // "errmsg"
};

// The package view. The members a notification fills; every key of the
// view is written (see EncodeNotification).
struct EventPackage {
  std::string id;
  std::string title;
  std::string notes;
  std::string project_id;
  uint64_t size = 0;
  uint64_t origin_size = 0;
  int files_num = 0;
  bool is_closed = false;
  bool is_deleted = false;
  std::optional<TransferState> sender;  // "sender": only its user
  int64_t create_at = 0;                // 0: only the id is known yet
};

// The complete view of a package row and its upload job.
EventPackage BuildEventPackage(const models::Package& package, const models::PackageJob& upload_job);

struct NotificationPackageEvent {
  std::vector<std::string> users;                    // "users"
  std::string ev_type;                               // "ev_type"
  int64_t ev_time = 0;                               // "ev_time"
  EventPackage package;                              // "package"
  std::optional<TransferState> finish_own_upload;    // left out when absent
  std::optional<TransferState> finish_own_download;  // left out when absent
  std::optional<TransferState> start_downloading;    // left out when absent
  std::optional<TransferState> finish_downloading;   // left out when absent
  std::optional<DeleteReason> upload_pkg_delete;     // left out when absent
  std::optional<DeleteReason> download_pkg_delete;   // left out when absent
  std::optional<TransferError> transfer_error;       // "transfer_error", null when absent

  // The state member named like the type, or null.
  TransferState* StateOfType();
  // The JSON text (EncodeNotification).
  std::string String() const;
};

// The JSON text of the body, keys in declaration order; the package view's
// "project_name" and "operation" empty, "is_read" and "is_disable" false,
// "receivers" and "job_create_at" null, "expiration", "deletion",
// "disable" and "state" left out.
std::string EncodeNotification(const NotificationPackageEvent& ev);

}  // namespace transfer::misc
