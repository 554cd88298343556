// The profile of an administration back end (profile.ini in its
// configuration directory) read into settings, with the texts the
// operators know for every setting that stops start-up. Booleans take the exact words and integers the
// decimal, 0x and octal forms of platform/ini/profile_words.h.
#pragma once

#include <cstdint>
#include <string>

#include "osvik/utils/log/setup.h"
#include "platform/base/result.h"
#include "platform/http/body_limit_setting.h"
#include "platform/http/server.h"
#include "platform/image/image.h"
#include "platform/ini/ini.h"

namespace bll::backend {

// What tells the two back ends' profiles apart.
struct ProfileOptions {
  // [rpc] notification_url is required (the platform back end only).
  bool notification_url = false;
  // The sign-in token key is the system id followed by this, unless the
  // profile's [token] key_suffix replaces it.
  std::string default_key_suffix;
};

inline constexpr int64_t kDefaultPicMaxBytes = 10 << 20;
// Above the largest list an edit sends (package ids, members, blacklist).
inline constexpr size_t kDefaultMaxBodyBytes = size_t{4} << 20;
inline constexpr int64_t kDefaultPicMaxPixels = 40'000'000;
// The lease that shows an instance alive to the others: the tasks of an
// instance that died are taken over this long after its last renewal.
inline constexpr int64_t kDefaultTaskLeaseSeconds = 10;
inline constexpr int64_t kMaxTaskLeaseSeconds = 3600;

struct DbSection {
  std::string name;  // "db_log", ...
  std::string driver;
  std::string url;
  bool show_sql = false;
};

// The text before a zone's secret in the key of the tokens sent to zone
// services, unless the profile's [rpc] zone_token_key_prefix replaces it;
// the zones and the transfer service use the same default.
inline constexpr char kDefaultZoneTokenKeyPrefix[] = "zerinZoneTokenKey2024";

struct BackendProfile {
  osvik::log::LogSettings log;
  std::string addr;
  std::string manager_url;
  std::string transfer_url;
  std::string notification_url;
  std::string zone_token_key_prefix = kDefaultZoneTokenKeyPrefix;
  DbSection log_db, zerin_db, report_db, admin_db;
  std::string redis_url;
  int redis_max_idles = 0;
  int redis_idle_timeout = 0;
  std::string key_suffix;
  bool default_key_suffix = true;
  std::string password_salt;
  // The directories; empty when unset, with the reason in common_error.
  std::string pic_path;
  std::string report_path;
  std::string common_error;
  // [zerin_manager] pic_max_bytes: the largest picture an upload may store.
  int64_t pic_max_bytes = kDefaultPicMaxBytes;
  // [http] max_body_bytes and sign_in_max_body_bytes: the largest body of
  // the routes that take records and lists, and of the sign-in, captcha and
  // first-administrator routes. The picture upload reads pic_max_bytes plus
  // a multipart form's overhead.
  size_t max_body_bytes = kDefaultMaxBodyBytes;
  size_t sign_in_max_body_bytes = platform::http::kSmallBodyBytes;
  // [zerin_manager] pic_max_pixels: the most pixels a picture may declare
  // (each takes 4 bytes once decoded).
  int64_t pic_max_pixels = kDefaultPicMaxPixels;
  // [zerin_manager] pic_max_decodes: pictures decoded at once.
  int64_t pic_max_decodes = platform::image::kDefaultMaxDecodes;
  // [http] deadlines and body budget (the keys of
  // platform/http/front_door_setting.h).
  platform::http::ServerOptions front_door;
  // [redis] task_lease_seconds: the time to live of this instance's lease
  // (bll/task_lease.h), from 1 to kMaxTaskLeaseSeconds.
  int64_t task_lease_seconds = kDefaultTaskLeaseSeconds;
};

// Reads every setting. The error of the first setting that stops start-up,
// with its text: "no tag defines in syslog", "init http addr is empty!",
// "manaer_url is empty!\n", "transfer_url is empty!\n",
// "notification_url is empty!\n" (when required), "redis url is empty!\n",
// "[zerin_manager] pic_max_bytes: ...", "[zerin_manager] pic_max_pixels:
// ..." or "[zerin_manager] pic_max_decodes: ..." (not a whole number above
// 0), "[redis] task_lease_seconds: ..." (not from 1 to
// kMaxTaskLeaseSeconds), an [http] deadline or budget out of its range, or the
// reader's text for a missing section or a value that does not parse.
[[nodiscard]] platform::Result<BackendProfile> ReadProfile(const platform::ini::Document& doc,
                                                           const ProfileOptions& options);

}  // namespace bll::backend
