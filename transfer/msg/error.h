// The service error of the transfer, zone and node services and the one table
// of error values they all answer with.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace transfer {

// A service error: the HTTP status it is answered with (never serialised),
// the code (JSON "errno") and the reason (JSON "errmsg").
struct Error {
  int http_code = 0;
  int code = 0;
  std::string reason;

  // "<Error(http:%d code:%d reason:%s)>", for logs.
  std::string ToString() const;
  // Same error value: the codes match (the table's values are unique by code).
  bool Is(const Error& other) const { return code == other.code; }
  bool operator==(const Error&) const = default;
};

// {"errno": code, "errmsg": reason}; the HTTP status is not serialised and
// decoding leaves it untouched.
void to_json(nlohmann::json& j, const Error& e);
void from_json(const nlohmann::json& j, Error& e);

// A failure with no entry in the table: HTTP status 500, code 100 and the
// failure's own text as reason.
Error AdHocError(std::string reason);

inline constexpr int kAdHocErrorCode = 100;

// The table. Process-wide read-only values; compare with Is().
inline const Error ErrUnauthorized{401, 101, "unauthorized"};
inline const Error ErrNotAllowed{403, 106, "not allowed"};
inline const Error ErrInvalidParam{400, 107, "invalid param"};
inline const Error ErrResourceNotFound{404, 108, "resouece not found"};
inline const Error ErrLessDownloadFlowQuota{403, 110, "less download flow quota"};
inline const Error ErrLessStorageQuota{403, 112, "less storage quota"};
inline const Error ErrUploadBusy{403, 115, "upload busy"};
inline const Error ErrAppIsNotActived{403, 119, "App is not actived"};
inline const Error ErrInternalServiceAccessFailed{500, 120, "internal service access failed"};
inline const Error ErrNodeAccessFailed{500, 147, "node access failed"};
inline const Error ErrNodeNotFound{500, 148, "node not found"};
inline const Error ErrZoneAccessFailed{500, 150, "zone access failed"};
inline const Error ErrDBFailed{500, 151, "db failed"};
inline const Error ErrStorageNotFound{500, 152, "storage not found"};
inline const Error ErrNoStorage{500, 153, "no storage space"};
inline const Error ErrPortAllocationFailed{500, 154, "port allocation failed"};
// Task states refused while too many stored ones wait to be applied: the
// zone keeps them and sends them again.
inline const Error ErrTooManyPendingTaskStates{503, 155, "too many pending task states"};
inline const Error ErrComponyNotExist{500, 290, "company not exist"};
inline const Error ErrComponyStorageQuotaInsufficient{500, 291, "company storage insufficient"};
inline const Error ErrCompanyExpired{500, 292, "company license expired"};
inline const Error ErrPackageBeingTransferredIsNotAllowDelete{
    500, 299, "The package being transferred is not allowed to be deleted"};
inline const Error ErrWorkspaceNotExist{500, 300, "The workspace not exist!"};
inline const Error ErrUsersDoNotBelongInThisWorkspace{500, 301, "Users do not belong in this workspace!"};

}  // namespace transfer
