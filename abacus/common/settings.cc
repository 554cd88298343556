// Reading the service's profile sections.
#include "abacus/common/settings.h"

#include <charconv>

#include "mirel/utils/profile_sections.h"
#include "platform/base/listen_addr.h"
#include "platform/http/front_door_setting.h"

namespace abacus {

using platform::Code;
using platform::Status;

// Each section reader takes an already parsed profile, refuses a missing section, then fills a
// local struct and returns it. The first failure is returned in its place, so a caller never
// receives half-filled settings. Optional keys fall back to defaults, while the listen address and
// the outside URLs must not be empty.
std::string ProfilePath(const std::string& conf_dir) { return conf_dir + "/config/profile.ini"; }

platform::Result<AbacusSettings> ReadAbacusSettings(const platform::ini::Document& doc) {
  const std::string s = "abacus";
  if (!doc.HasSection(s)) return mirel::NoSection(s);
  AbacusSettings a;
  a.auth_mode = doc.GetBool(s, "auth_mode", true);
  a.log_file = doc.GetString(s, "log_file");
  return a;
}

platform::Result<HttpSettings> ReadHttpSettings(const platform::ini::Document& doc) {
  const std::string s = "http";
  if (!doc.HasSection(s)) return mirel::NoSection(s);
  HttpSettings h;
  h.addr = doc.GetString(s, "addr");
  // Checked before the other keys, so an empty address is the error reported even when a later
  // limit is bad too.
  if (h.addr.empty()) return Status(Code::kInvalid, "Http addr can't be empty!");
  h.show_req = doc.GetBool(s, "show_req", false);
  h.show_rsp = doc.GetBool(s, "show_rsp", false);
  // Passing the field's own initial value keeps the default in the struct alone; internal_addr and
  // max_body_bytes below do the same.
  h.web_loglevel = doc.GetInt(s, "web_loglevel", h.web_loglevel);
  h.web_enable_https = doc.GetBool(s, "web_enable_https", false);
  h.web_graceful = doc.GetBool(s, "web_graceful", false);
  h.web_https_addr = doc.GetString(s, "web_https_addr");
  h.web_https_port = doc.GetInt(s, "web_https_port", 0);
  h.web_https_certfile = doc.GetString(s, "web_https_certfile");
  h.web_https_keyfile = doc.GetString(s, "web_https_keyfile");
  h.internal_addr = doc.GetString(s, "internal_addr", h.internal_addr);
  auto max_body = platform::http::ReadBodyLimit(doc, s, "max_body_bytes", h.max_body_bytes);
  if (!max_body.ok()) return max_body.status();
  h.max_body_bytes = *max_body;
  // Fills front_door in place and reports only a status, unlike ReadBodyLimit, which returns the
  // value to store.
  if (Status st = platform::http::ReadFrontDoorSettings(doc, s, &h.front_door); !st.ok()) return st;
  return h;
}

platform::Result<UrlSettings> ReadUrlSettings(const platform::ini::Document& doc) {
  const std::string s = "url";
  if (!doc.HasSection(s)) return mirel::NoSection(s);
  UrlSettings u;
  // Ties each profile key to the name used in its error message and to the field it fills. The
  // pointers refer to the local u, so the table must not outlive this function. A new URL needs a
  // row here as well as a field.
  struct {
    const char* key;
    const char* name;
    std::string* out;
  } keys[] = {{"url_get_project_list", "URL_GET_PROJECT_LIST", &u.get_project_list},
              {"url_get_unfinished_task_traffic", "URL_GET_UNFINISHED_TASK_TRAFFIC", &u.get_unfinished_task_traffic},
              {"url_auth_zerin", "URL_AUTH_ZERIN", &u.auth_zerin}};
  for (auto& k : keys) {
    *k.out = doc.GetString(s, k.key);
    // Stops at the first empty value in table order: with the first key set and the other two
    // empty, the message names URL_GET_UNFINISHED_TASK_TRAFFIC.
    if (k.out->empty()) return Status(Code::kInvalid, std::string(k.name) + " 未定义");
  }
  return u;
}

platform::Result<std::pair<std::string, int>> SplitListenAddr(const std::string& addr, int default_port) {
  return platform::ParseListenAddr(addr, default_port);
}

}  // namespace abacus
