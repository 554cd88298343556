// Fields and answer forms of the settings rows.
#include "domain/models/settings.h"

namespace domain::models {

// Lists the stored fields of the platform settings row and the mail server row, and answers both
// through AnswerFields. The same lists drive the copy form, where field names serve as keys.
// Adding or renaming an entry therefore makes ReadCopyForm refuse copies written before the
// change, because it returns false on a missing field.
const FieldList<ServerConfig>& ServerConfig::Fields() {
  using R = ServerConfig;
  // OverdrawN and OverDrawN differ only in case but are separate fields: the first is text, the
  // second a double. Both the field names and the answer keys must stay distinct, or one value
  // would overwrite the other in the JSON.
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("Version", "version", &R::version),
      F("CompatibilityS", "compatibility_s", &R::compatibility_s),
      F("CompatibilityE", "compatibility_e", &R::compatibility_e),
      F("MaxAvailableTraffic", "max_available_traffic", &R::max_available_traffic),
      F("ZerinManagerCode", "zerin_manager_code", &R::zerin_manager_code),
      F("MaxUploadBps", "max_upload_bps", &R::max_upload_bps),
      F("MaxDownloadBps", "max_download_bps", &R::max_download_bps),
      F("ProjectMaxSegsNum", "project_max_segs_num", &R::project_max_segs_num),
      F("ProjectMinSegSize", "project_min_seg_size", &R::project_min_seg_size),
      F("ProjectMaxSegSize", "project_max_seg_size", &R::project_max_seg_size),
      F("CalcuTrafficInterval", "calcu_traffic_interval", &R::calcu_traffic_interval),
      F("PackageExpire", "package_expire", &R::package_expire),
      F("PackageDeleteExpire", "package_delete_expire", &R::package_delete_expire),
      Time("SystemStartDt", nullptr, &R::system_start_dt),
      F("OverdrawN", "overdraw_n", &R::overdraw_n),
      F("SizeN", "size_n", &R::size_n),
      F("SecurityGroup", "security_group", &R::security_group),
      F("ServerName", "server_name", &R::server_name),
      Time("UpdateAt", nullptr, &R::update_at),
      F("HostName", "hostname", &R::host_name),
      F("OverDrawN", "over_draw_n", &R::over_draw_n),
      F("SystemID", "system_id", &R::system_id),
  };
  return f;
}

void to_json(Json& j, const ServerConfig& r) {
  j = Json::object();
  AnswerFields(r, ServerConfig::Fields(), j);
}

const FieldList<SmtpServer>& SmtpServer::Fields() {
  using R = SmtpServer;
  // ReadCopyForm skips the password, so a record restored from a copy has the rest of the settings
  // but an empty password; code that needs it must read the row itself. A null key hides the id
  // and the row times from answers only.
  static const FieldList<R> f{
      F("ID", nullptr, &R::id),
      F("IsEnable", "enable", &R::is_enable),
      F("ContactName", "contact_name", &R::contact_name),
      F("Description", "description", &R::description),
      F("Host", "host", &R::host),
      F("Port", "port", &R::port),
      F("Account", "account", &R::account),
      Secret("Password", &R::password),
      F("Tls", "tls", &R::tls),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

void to_json(Json& j, const SmtpServer& r) {
  j = Json::object();
  AnswerFields(r, SmtpServer::Fields(), j);
}

}  // namespace domain::models
