// The package-event mails: one per user that asks for mail, in the user's
// language and time zone, and a copy for each of the event's monitors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "notification/models/mail.h"
#include "platform/base/result.h"

namespace notification {

struct UserInfo {
  std::string id;
  std::string name;
};

struct TransferState {
  UserInfo user;
  int64_t start_time = 0;
  int64_t finish_time = 0;
  int64_t finished_size = 0;
  int64_t finished_times = 0;
  int64_t state = 0;
};

struct DeleteReason {
  UserInfo deleted_by;
  int64_t expired = 0;  // 1: the package expired
  int64_t admin = 0;    // 1: a system administrator deleted it
  UserInfo recv_deleted_by;
};

struct TransferError {
  std::string package_id;
  int64_t operation = 0;  // 1 sending, 2 receiving
  int64_t err_no = 0;     // "errno"
};

// One user to notify.
struct UserInfoPub {
  std::string id;
  std::string name;
  std::string language;   // "" means "en"
  int64_t time_zone = 0;  // UTC minus local time, in hours
  std::string email;
  std::vector<std::string> pub_methods;
  std::string url_pkg_download;
};

// One monitor; only its name and address are kept (its password and other
// members are never read).
struct Monitor {
  std::string name;
  std::string email;
};

struct Package {
  std::string id, title, notes, project_id, project_name;
  int64_t size = 0;
  int64_t files_num = 0;
  TransferState sender;
};

struct Event {
  std::vector<UserInfoPub> users;
  Package package;
  int64_t ev_time = 0;
  std::string ev_type;
  TransferState finish_own_upload, finish_own_download, start_downloading, finish_downloading;
  DeleteReason upload_pkg_delete, download_pkg_delete;
  TransferError transfer_error;
  std::vector<Monitor> email_monitor;
};

[[nodiscard]] platform::Result<Event> DecodeEvent(const nlohmann::json& body);

// "(GMT +08:00)" for -8, "(GMT -05:00)" for 5.
std::string GetTimeZone(int64_t zone);
// The instant `seconds` shown in `zone` as "YYYY-MM-DD HH:MM:SS".
std::string GetTimeZoneTime(int64_t seconds, int64_t zone);
// "1023B", "1.12KB", "1024.00GB", "1.00TB".
std::string MathChangeUnit(int64_t size);
// The reason class (0-6) of a transfer error number, and its text in a
// language ("" for an unknown language).
int ReasonClass(int64_t err_no);
std::string ReasonText(int reason_class, const std::string& language);

// The user's mail. `user.language` is defaulted to "en" in place.
[[nodiscard]] platform::Result<MailConnect> InitEventNofity(MailServer& server, const std::string& root,
                                                            UserInfoPub& user, const Event& event);
// A monitor's copy; nullopt (and no error) for an event without copies.
[[nodiscard]] platform::Result<std::optional<MailConnect>> InitToMonitor(MailServer& server, const std::string& root,
                                                                         const UserInfoPub& user, const Event& event,
                                                                         const Monitor& monitor);

// Carries out every user's methods. A failure for one user, method or
// monitor is logged and collected, and the rest still run; the errors come
// back joined by "; ", each led by the address it concerns.
[[nodiscard]] platform::Status EventsNofity(MailServer& server, const std::string& root, const Event& event);

}  // namespace notification
