// Client of the management service (outside the system) under
// "<manage_url>/manager_private/api/v1": authentication, users, projects,
// members and permissions, quota checks, package events and keepalives.
//
// Every call returns the decoded answer on status 200; an Error carrying the
// answer's status, "errno" and "errmsg" otherwise; and a platform::Status for
// a transport failure or time-out (3 s) or an answer that does not decode.
// Zone and project ids must be object ids (24 hexadecimal digits): any other
// value is ErrInvalidParam before anything is sent. Stateless and
// thread-safe; callers test Settings::use_manage_rpc themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "transfer/msg/manage.h"
#include "transfer/msg/outcome.h"

namespace transfer::rpc {

class Manage {
 public:
  static constexpr std::chrono::milliseconds kTimeout{3000};

  // base_url: the [rpc] manage_url setting, e.g. "http://10.0.0.5:8080".
  explicit Manage(std::string base_url, std::chrono::milliseconds timeout = kTimeout);

  // GET /chk_project_user?project_id=&users_id=a,b : one integer per user id,
  // in order; 1 means "is a member".
  Outcome<std::vector<int>> CheckUsers(const std::string& project_id, const std::vector<std::string>& user_ids) const;
  // GET /zones/<id>
  Outcome<msg::ZoneA> GetZoneA(const std::string& zone_id) const;
  // GET /projects/<id>
  Outcome<msg::Project> GetProject(const std::string& project_id) const;
  // GET /projects/<id>/members/permission?user_id=
  Outcome<msg::GetProjectPermissionRsp> GetUserPermission(const std::string& project_id,
                                                          const std::string& user_id) const;
  // GET /user_info?users_id=a,b
  Outcome<std::vector<msg::UserInfoEx>> GetUsersInfo(const std::vector<std::string>& user_ids) const;
  // GetUsersInfo of one id: the user when exactly one comes back, else none
  // (and no error). Callers treat none as an unknown user.
  Outcome<std::optional<msg::UserInfoEx>> GetUserInfo(const std::string& user_id) const;
  // POST /pkg_events with the event record's JSON; 200 is success, the
  // answer's body is not read.
  Outcome<> NotifyPackageEvent(const nlohmann::json& event) const;
  // GET /auth with headers x-us-authtype and x-us-token: "ret" (1: valid).
  Outcome<int> UserAuth(const std::string& auth_type, const std::string& token) const;
  // GET /check_op?op_type=&size=&user_id= ("size" only when above 0): "ret",
  // 0 when absent (1 allowed, -1 storage quota, -2 download flow quota).
  Outcome<int> CheckTransfer(const std::string& user_id, int operation, uint64_t size) const;
  // POST /keepalive {"user_id": id}; 200 is success whatever the body.
  // Failures are also logged at ERROR.
  Outcome<> PrivateKeepalive(const std::string& user_id) const;
  // GET /chk_app_active with headers x-us-authtype and x-us-token: "ret"
  // (1: the application is active).
  Outcome<int> CheckAppActive(const std::string& auth_type, const std::string& token) const;

  // "<base_url>/manager_private/api/v1"
  const std::string& api_url() const { return api_url_; }

 private:
  std::string api_url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace transfer::rpc
