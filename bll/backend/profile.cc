// Reading an administration back end's profile.
#include "bll/backend/profile.h"

#include "mirel/utils/password.h"
#include "platform/http/front_door_setting.h"
#include "platform/ini/profile_words.h"

namespace bll::backend {
namespace {

using platform::Code;
using platform::Status;
namespace ini = platform::ini;

// Fills a BackendProfile from the parsed profile, one section after another, and stops at the
// first setting that cannot be used. The helpers write through pointers and may leave a
// half-filled result, which ReadProfile drops by returning their Status. The directory settings
// differ: their failure is kept as text inside the profile and reading goes on. When several
// settings are wrong, the order of the blocks decides which one the operator sees, so moving a
// block changes the reported text.
Status missingSection(const std::string& section) { return {Code::kNotFound, "section '" + section + "' not found"}; }

Status readLog(const ini::Document& doc, osvik::log::LogSettings* out) {
  // Both sections must exist even when syslog is off, because this check runs before "enable" is
  // read.
  for (const char* s : {"log", "log.syslog"}) {
    if (!doc.HasSection(s)) return missingSection(s);
  }
  // Not range-tested, as the logger takes it; only a value beyond an int
  // falls back.
  auto level = ini::ReadIntLiteral32(doc, "log", "level");
  out->level = level.ok() ? *level : 7;
  out->syslog = ini::BoolWordOr(doc, "log.syslog", "enable", false);
  // With syslog off the remaining keys are never read, so a bad facility or an empty tag stops
  // start-up only when syslog is on.
  if (!out->syslog) return Status::Ok();
  out->network = doc.GetString("log.syslog", "network");
  out->addr = doc.GetString("log.syslog", "addr");
  auto facility = ini::ReadIntLiteral32(doc, "log.syslog", "facility");
  if (!facility.ok()) return facility.status();
  out->facility = *facility;
  out->tag = doc.GetString("log.syslog", "tag");
  if (out->tag.empty()) return {Code::kInvalid, "no tag defines in syslog"};
  out->async = ini::BoolWordOr(doc, "log.syslog", "async", false);
  int64_t bufsize = ini::IntLiteralOr(doc, "log.syslog", "bufsize", 100);
  // The range is tested on the 64-bit value before the cast, so nothing is cut off. 1048576 (1 <<
  // 20) is still accepted, while 1048577, 0 and negative values become 100.
  out->bufsize = (bufsize <= 0 || bufsize > 1 << 20) ? 100 : static_cast<int>(bufsize);
  return Status::Ok();
}

// Every error gets the "Init db error = " prefix and a line end, as in "Init db error = section
// 'db_log' not found\n". Driver and URL are taken as they stand, even when empty; of the values,
// only show_sql can fail here.
Status readDb(const ini::Document& doc, const std::string& section, DbSection* out) {
  out->name = section;
  if (!doc.HasSection(section)) return {Code::kNotFound, "Init db error = " + missingSection(section).message() + "\n"};
  out->driver = doc.GetString(section, "driver");
  out->url = doc.GetString(section, "url");
  auto show = ini::ReadBoolWord(doc, section, "show_sql");
  if (!show.ok()) return {show.status().code(), "Init db error = " + show.status().message() + "\n"};
  out->show_sql = *show;
  return Status::Ok();
}

// [zerin_manager] pic_path, then [static_path] reportpath; the first that
// is missing ends the step (the later one stays unread).
void readProfileCommon(const ini::Document& doc, BackendProfile* p) {
  if (!doc.HasSection("zerin_manager")) {
    p->common_error = "init Common err = " + missingSection("zerin_manager").message() + "\n";
    return;
  }
  p->pic_path = doc.GetString("zerin_manager", "pic_path");
  if (p->pic_path.empty()) {
    p->common_error = "init Common error,pic_path is empty!\n";
    return;
  }
  // From here on pic_path stays set whatever happens, so a failure below leaves only report_path
  // empty.
  if (!doc.HasSection("static_path")) {
    p->common_error = "init Common err = " + missingSection("static_path").message() + "\n";
    return;
  }
  p->report_path = doc.GetString("static_path", "reportpath");
  if (p->report_path.empty()) p->common_error = "init Common err = init Common error,reportpath is empty!\n";
}

}  // namespace

platform::Result<BackendProfile> ReadProfile(const ini::Document& doc, const ProfileOptions& options) {
  BackendProfile p;
  // The built-in suffix goes in first, with default_key_suffix still true; a non-empty [token]
  // key_suffix replaces it and clears the flag further down. TokenKey bases its warning on that
  // flag.
  p.key_suffix = options.default_key_suffix;
  if (Status s = readLog(doc, &p.log); !s.ok()) return s;

  if (!doc.HasSection("http"))
    return Status(Code::kNotFound, "Init http error = " + missingSection("http").message() + "\n");
  p.addr = doc.GetString("http", "addr");
  if (p.addr.empty()) return Status(Code::kInvalid, "init http addr is empty!");
  auto max_body = platform::http::ReadBodyLimit(doc, "http", "max_body_bytes", p.max_body_bytes);
  if (!max_body.ok()) return max_body.status();
  p.max_body_bytes = *max_body;
  auto sign_in_body = platform::http::ReadBodyLimit(doc, "http", "sign_in_max_body_bytes", p.sign_in_max_body_bytes);
  if (!sign_in_body.ok()) return sign_in_body.status();
  p.sign_in_max_body_bytes = *sign_in_body;

  if (!doc.HasSection("rpc")) return missingSection("rpc");
  p.manager_url = doc.GetString("rpc", "manager_url");
  if (p.manager_url.empty()) return Status(Code::kInvalid, "manaer_url is empty!\n");
  p.transfer_url = doc.GetString("rpc", "transfer_url");
  if (p.transfer_url.empty()) return Status(Code::kInvalid, "transfer_url is empty!\n");
  // Without this option the key is not even read, and notification_url stays empty.
  if (options.notification_url) {
    p.notification_url = doc.GetString("rpc", "notification_url");
    if (p.notification_url.empty()) return Status(Code::kInvalid, "notification_url is empty!\n");
  }
  p.zone_token_key_prefix = doc.GetString("rpc", "zone_token_key_prefix");
  if (p.zone_token_key_prefix.empty()) p.zone_token_key_prefix = kDefaultZoneTokenKeyPrefix;

  // Each pair ties a section to the field it fills. The pairs are copied but hold pointers, so
  // readDb writes straight into p.
  for (auto [section, out] : {std::pair{"db_log", &p.log_db}, std::pair{"db_zerin", &p.zerin_db},
                              std::pair{"db_report", &p.report_db}, std::pair{"db_admin", &p.admin_db}}) {
    if (Status s = readDb(doc, section, out); !s.ok()) return s;
  }

  if (!doc.HasSection("redis"))
    return Status(Code::kNotFound, "Init redis error = " + missingSection("redis").message() + "\n");
  p.redis_url = doc.GetString("redis", "url");
  if (p.redis_url.empty()) return Status(Code::kInvalid, "redis url is empty!\n");
  for (auto [key, out] :
       {std::pair{"max_idles", &p.redis_max_idles}, std::pair{"idle_timeout", &p.redis_idle_timeout}}) {
    auto v = ini::ReadIntLiteral32(doc, "redis", key);
    if (!v.ok()) return Status(v.status().code(), "Init redis error = " + v.status().message() + "\n");
    *out = *v;
  }
  // The raw text is tested first, so an unset key keeps kDefaultTaskLeaseSeconds and does not
  // reach the integer parser. A set value must lie in range: 3600 passes, 0 and 3601 are refused.
  if (!doc.GetString("redis", "task_lease_seconds").empty()) {
    auto lease = ini::ReadIntLiteral(doc, "redis", "task_lease_seconds");
    if (!lease.ok()) return lease.status();
    if (*lease <= 0 || *lease > kMaxTaskLeaseSeconds) {
      return Status(Code::kInvalid,
                    "[redis] task_lease_seconds: must be from 1 to " + std::to_string(kMaxTaskLeaseSeconds));
    }
    p.task_lease_seconds = *lease;
  }

  std::string suffix = doc.GetString("token", "key_suffix");
  if (!suffix.empty()) {
    p.key_suffix = suffix;
    p.default_key_suffix = false;
  }
  p.password_salt = doc.GetString("password", "salt", std::string(mirel::kDefaultPasswordSalt));
  // No status comes back: a directory failure rests in common_error, which PrepareDirectories logs
  // later, and the picture limits below are still read.
  readProfileCommon(doc, &p);
  for (auto [key, out] : {std::pair{"pic_max_bytes", &p.pic_max_bytes}, std::pair{"pic_max_pixels", &p.pic_max_pixels},
                          std::pair{"pic_max_decodes", &p.pic_max_decodes}}) {
    if (doc.GetString("zerin_manager", key).empty()) continue;
    auto max = ini::ReadIntLiteral(doc, "zerin_manager", key);
    if (!max.ok()) return max.status();
    // BodyLimitsOf casts pic_max_bytes to size_t, where a negative value would turn into a huge
    // limit.
    if (*max <= 0) return Status(Code::kInvalid, std::string("[zerin_manager] ") + key + ": must be above 0");
    *out = *max;
  }
  // The loop has already refused values below 1, so only the upper bound is left to test. It also
  // keeps the value small enough for LoadProfile's cast to int.
  if (p.pic_max_decodes > 64) return Status(Code::kInvalid, "[zerin_manager] pic_max_decodes: must be 1..64");
  if (Status s = platform::http::ReadFrontDoorSettings(doc, "http", &p.front_door); !s.ok()) return s;
  return p;
}

}  // namespace bll::backend
