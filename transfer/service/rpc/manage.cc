// Calls of the management service.
#include "transfer/service/rpc/manage.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/msg/json_codec.h"
#include "transfer/service/rpc/json_call.h"
#include "transfer/service/rpc/url_escape.h"

namespace transfer::rpc {
namespace {

using platform::http::Headers;

// Turns calls on the management service into HTTP requests and typed answers. A typical method
// adds its route to api_url_, passes identifiers through PathEscape or EncodeQuery, sends with
// CallJsonApi and hands the result to a reader: DecodeAnswer for a record, StatusAnswer when only
// the status counts, or authRet for a single integer. Project and zone ids are checked first, so a
// malformed one costs no request. The methods are const and share only the base URL and time-out
// set at construction.
std::string joinIds(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out.push_back(',');
    out += id;
  }
  return out;
}

// The id list as Go's %q prints it: ["a" "b"].
std::string quotedIds(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back(' ');
    out += "\"" + ids[i] + "\"";
  }
  return out + "]";
}

Headers authHeaders(const std::string& auth_type, const std::string& token) {
  return Headers{{"x-us-authtype", auth_type}, {"x-us-token", token}};
}

// An ok Outcome means only that the answer was decoded; the verdict is the integer itself, so a
// refusal such as -1 also comes back as ok.
Outcome<int> authRet(const platform::Result<platform::http::ClientResponse>& r) {
  auto rsp = DecodeAnswer<msg::AuthRsp>(r);
  if (!rsp.ok()) return rsp.fault();
  return rsp->ret;
}

}  // namespace

Manage::Manage(std::string base_url, std::chrono::milliseconds timeout)
    : api_url_(std::move(base_url) + "/manager_private/api/v1"), timeout_(timeout) {}

Outcome<std::vector<int>> Manage::CheckUsers(const std::string& project_id,
                                             const std::vector<std::string>& user_ids) const {
  if (!IsObjectId(project_id)) return ErrInvalidParam;
  // EncodeQuery also encodes the separator of joinIds: ids a and b travel as users_id=a%2Cb, which
  // form decoding turns back into a,b.
  std::string url =
      api_url_ + "/chk_project_user?" + EncodeQuery({{"project_id", project_id}, {"users_id", joinIds(user_ids)}});
  return DecodeAnswer<std::vector<int>>(CallJsonApi("GET", url, {}, nullptr, timeout_));
}

Outcome<msg::ZoneA> Manage::GetZoneA(const std::string& zone_id) const {
  if (!IsObjectId(zone_id)) return ErrInvalidParam;
  // IsObjectId has let only hexadecimal digits through, so PathEscape leaves the id unchanged
  // here.
  std::string url = api_url_ + "/zones/" + PathEscape(zone_id);
  return DecodeAnswer<msg::ZoneA>(CallJsonApi("GET", url, {}, nullptr, timeout_));
}

Outcome<msg::Project> Manage::GetProject(const std::string& project_id) const {
  if (!IsObjectId(project_id)) return ErrInvalidParam;
  OSVIK_DEBUGF("rpc project info, %s\n", project_id);
  std::string url = api_url_ + "/projects/" + PathEscape(project_id);
  return DecodeAnswer<msg::Project>(CallJsonApi("GET", url, {}, nullptr, timeout_));
}

Outcome<msg::GetProjectPermissionRsp> Manage::GetUserPermission(const std::string& project_id,
                                                                const std::string& user_id) const {
  if (!IsObjectId(project_id)) return ErrInvalidParam;
  // user_id is not checked as an object id; the query encoding keeps an "&" or "=" in it from
  // starting another parameter.
  std::string url =
      api_url_ + "/projects/" + PathEscape(project_id) + "/members/permission?" + EncodeQuery({{"user_id", user_id}});
  return DecodeAnswer<msg::GetProjectPermissionRsp>(CallJsonApi("GET", url, {}, nullptr, timeout_));
}

Outcome<std::vector<msg::UserInfoEx>> Manage::GetUsersInfo(const std::vector<std::string>& user_ids) const {
  OSVIK_DEBUGF("rpc get user info, %s\n", quotedIds(user_ids));
  std::string url = api_url_ + "/user_info?" + EncodeQuery({{"users_id", joinIds(user_ids)}});
  return DecodeAnswer<std::vector<msg::UserInfoEx>>(CallJsonApi("GET", url, {}, nullptr, timeout_));
}

Outcome<std::optional<msg::UserInfoEx>> Manage::GetUserInfo(const std::string& user_id) const {
  auto users = GetUsersInfo({user_id});
  if (!users.ok()) return users.fault();
  // Two or more records count as none, just as an empty list does, so front() is reached only with
  // exactly one.
  if (users->size() != 1) return std::optional<msg::UserInfoEx>();
  return std::optional<msg::UserInfoEx>(std::move(users->front()));
}

Outcome<> Manage::NotifyPackageEvent(const nlohmann::json& event) const {
  return StatusAnswer(CallJsonApi("POST", api_url_ + "/pkg_events", {}, &event, timeout_));
}

Outcome<int> Manage::UserAuth(const std::string& auth_type, const std::string& token) const {
  return authRet(CallJsonApi("GET", api_url_ + "/auth", authHeaders(auth_type, token), nullptr, timeout_));
}

Outcome<int> Manage::CheckTransfer(const std::string& user_id, int operation, uint64_t size) const {
  std::vector<std::pair<std::string, std::string>> q{{"op_type", std::to_string(operation)}, {"user_id", user_id}};
  // Appending out of order is fine because EncodeQuery sorts by key: operation 1, size 10 and user
  // u give op_type=1&size=10&user_id=u.
  if (size > 0) q.emplace_back("size", std::to_string(size));
  auto r = CallJsonApi("GET", api_url_ + "/check_op?" + EncodeQuery(std::move(q)), {}, nullptr, timeout_);
  // The answer is an object of integers; only "ret" is read.
  return authRet(r);
}

Outcome<> Manage::PrivateKeepalive(const std::string& user_id) const {
  const nlohmann::json body = msg::KeepaliveReq{user_id};
  auto r = CallJsonApi("POST", api_url_ + "/keepalive", {}, &body, timeout_);
  // r.ok() says only that an answer arrived; a status other than 200 gets no log line here and
  // reaches the caller through StatusAnswer.
  if (!r.ok()) OSVIK_ERRORF("keepalive of user %s failed: %s\n", user_id, r.status().ToString());
  return StatusAnswer(r);
}

Outcome<int> Manage::CheckAppActive(const std::string& auth_type, const std::string& token) const {
  return authRet(CallJsonApi("GET", api_url_ + "/chk_app_active", authHeaders(auth_type, token), nullptr, timeout_));
}

}  // namespace transfer::rpc
