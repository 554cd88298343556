// ManageRPC.
#include "infras/rpc/manage_rpc.h"

#include "domain/models/fields.h"
#include "osvik/utils/log/log.h"
#include "platform/http/url.h"

namespace infras::rpc {

namespace m = domain::models;

// Turns each management operation into one HTTP call. The public methods build a JSON body where
// one is needed, get a CallSpec from this helper, point it at the body, and send it. Most finish
// in done, which keeps only success or failure; the ones that return data call Send themselves and
// decode the answer. Bodies are locals or the caller's own object and stay alive because sending
// ends before the method returns. The path must start with a slash, since it is appended as it
// stands, and null headers give an empty header set.
CallSpec ManageRPC::spec(const char* method, const std::string& path, const Headers* headers) const {
  CallSpec s;
  s.method = method;
  s.url = url_ + "/manager_private/api/v1" + path;
  s.headers = PassedOn(headers);
  s.timeout = timeout_;
  return s;
}

// The answer text is dropped unparsed, so a 200 counts as success even when its body is not JSON.
RpcStatus ManageRPC::done(CallSpec s) const {
  auto r = Send(std::move(s));
  if (!r.ok()) return r.failure();
  return Done{};
}

RpcResult<std::vector<UserStatus>> ManageRPC::GetUsersStatus(const std::vector<std::string>& user_ids) const {
  std::string path = "/user_app_status?";
  // Ids a and b give "/user_app_status?user_id_list=a&user_id_list=b&". With no ids the call is
  // still made, with an empty query.
  for (const auto& id : user_ids) path += "user_id_list=" + platform::http::UrlEncode(id) + "&";
  auto r = Send(spec("GET", path, nullptr));
  if (!r.ok()) return r.failure();
  auto j = ParseAnswer(*r);
  if (!j.ok()) return j.failure();
  std::vector<UserStatus> out;
  try {
    // An absent or null "user_status" means an empty list, not a failure. One bad entry in the
    // list fails the whole call.
    if (j->is_object() && j->contains("user_status") && !(*j)["user_status"].is_null()) {
      out = (*j)["user_status"].get<std::vector<UserStatus>>();
    }
  } catch (const nlohmann::json::exception& e) {
    return RpcFailure::Plain({platform::Code::kInvalid, std::string("user_status: ") + e.what()});
  }
  return out;
}

RpcResult<std::string> ManageRPC::CreateUser(const Headers* headers, const CreateUserReq& req) const {
  Json body = req;
  // The phone number and the name each go out under two keys: "phone_number" and "mobile_phone",
  // "username" and "user_name".
  body["mobile_phone"] = req.phone_number;
  body["user_name"] = req.user_name;
  CallSpec s = spec("POST", "/user", headers);
  s.body = &body;
  auto r = Send(std::move(s));
  if (!r.ok()) {
    // The two log texts tell a peer that answered with a refusal from a call that failed in
    // transport, encoding or decoding.
    if (r.failure().refused) {
      OSVIK_ERRORF("ResponseBody err = %s\n", r.failure().status.message());
    } else {
      OSVIK_ERRORF("CallJSONAPI err = %s\n", r.failure().status.message());
    }
    return r.failure();
  }
  auto j = ParseAnswer(*r);
  if (!j.ok()) {
    OSVIK_ERRORF("Unmarshal err = %s\n", j.failure().status.message());
    return j.failure();
  }
  if (j->is_object()) {
    // The peer has already accepted the user at this point, so callers must be ready for success
    // with an empty id.
    if (auto it = j->find("user_id"); it != j->end() && it->is_string()) return it->get<std::string>();
  }
  return std::string();
}

// The user is named by the path alone; the body holds no user id.
RpcStatus ManageRPC::EditUser(const Headers* headers, const std::string& user_id, const rpc::EditUser& edit) const {
  Json body = edit;
  body["user_name"] = body["username"];
  body["mobile_phone"] = body["phone_number"];
  CallSpec s = spec("PUT", "/user/" + Segment(user_id), headers);
  s.body = &body;
  return done(std::move(s));
}

// The user is named in the body here. The path ends in a slash and so differs from the one
// Password uses with the same method.
RpcStatus ManageRPC::EditPassword(const std::string& user_id, const std::string& password_new) const {
  Json body{{"user_id", user_id}, {"password_new", password_new}};
  CallSpec s = spec("PUT", "/password/", nullptr);
  s.body = &body;
  return done(std::move(s));
}

RpcResult<m::Workspace> ManageRPC::CreateWorkspace(const Headers* headers, const m::Workspace& w,
                                                   const std::string& user_id) const {
  Json body = WorkspaceBody(w, user_id);
  CallSpec s = spec("POST", "/projects", headers);
  s.body = &body;
  auto r = Send(std::move(s));
  if (!r.ok()) return r.failure();
  auto j = ParseAnswer(*r);
  if (!j.ok()) return j.failure();
  // Without a "project" object in the answer this default workspace is returned as success.
  m::Workspace out;
  if (j->is_object()) {
    auto it = j->find("project");
    if (it != j->end() && it->is_object()) {
      // Every member of the answer form that came back, by its key.
      for (const auto& f : m::Workspace::Fields()) {
        // A field without a key has no place in the JSON form and is skipped.
        if (f.key == nullptr) continue;
        auto v = it->find(f.key);
        // Absent and null members keep the default of the new workspace, not the value that was
        // sent in w.
        if (v == it->end() || v->is_null()) continue;
        // f.member is a variant of member pointers; the type of the member behind it picks which
        // JSON types are accepted.
        bool ok = std::visit(
            [&](auto mp) {
              using T = std::remove_reference_t<decltype(out.*mp)>;
              if constexpr (std::is_same_v<T, std::string>) {
                if (!v->is_string()) return false;
                out.*mp = v->template get<std::string>();
              } else if constexpr (std::is_same_v<T, bool>) {
                // A flag may come back as true or false or as an integer, where 0 is false and any
                // other number true.
                if (v->is_boolean()) {
                  out.*mp = v->template get<bool>();
                } else if (v->is_number_integer()) {
                  out.*mp = v->template get<int64_t>() != 0;
                } else {
                  return false;
                }
              } else if constexpr (std::is_same_v<T, int64_t>) {
                // Strict on purpose of the type: 5 is taken, 5.0 is not. The double branch below
                // takes both.
                if (!v->is_number_integer()) return false;
                out.*mp = v->template get<int64_t>();
              } else {
                if (!v->is_number()) return false;
                out.*mp = v->template get<double>();
              }
              return true;
            },
            f.member);
        // One wrongly typed member fails the call although the peer answered 200, so a failure
        // here does not mean that no workspace was created.
        if (!ok) return RpcFailure::Plain({platform::Code::kInvalid, std::string("project.") + f.key + ": bad type"});
      }
    }
  }
  return out;
}

// The body goes out as given; the 1 or 0 conversion of WorkspaceBody is not applied here.
RpcStatus ManageRPC::EditWorkspace(const Headers* headers, const std::string& workspace_id, const Json& body) const {
  CallSpec s = spec("PUT", "/projects/" + Segment(workspace_id), headers);
  s.body = &body;
  return done(std::move(s));
}

RpcStatus ManageRPC::EditWorkspacePermission(const Headers* headers, const std::string& workspace_id,
                                             const std::string& user_id,
                                             const std::optional<m::WorkspaceMemberPermission>& p) const {
  Json body = PermissionBody(user_id, p);
  CallSpec s = spec("PUT", "/projects/" + Segment(workspace_id) + "/members/permission", headers);
  s.body = &body;
  return done(std::move(s));
}

RpcStatus ManageRPC::EditWorkspaceMembers(const Headers* headers, const std::string& workspace_id,
                                          const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) const {
  // Starts as an object so that two empty lists send {} and not null. Adding only u1 sends
  // {"add_users":["u1"]}, with no "remove_users" key.
  Json body = Json::object();
  if (!add.empty()) body["add_users"] = add;
  if (!remove.empty()) body["remove_users"] = remove;
  CallSpec s = spec("PUT", "/projects/" + Segment(workspace_id) + "/members", headers);
  s.body = &body;
  return done(std::move(s));
}

RpcStatus ManageRPC::DeleteWorkspace(const Headers* headers, const std::string& workspace_id) const {
  return done(spec("DELETE", "/projects/" + Segment(workspace_id), headers));
}

RpcStatus ManageRPC::CreateZone(const Headers* headers, const m::Zone& z) const {
  Json body = ZoneBody(z);
  CallSpec s = spec("POST", "/zone", headers);
  s.body = &body;
  return done(std::move(s));
}

// The path takes zone_id while the body's "id" comes from z; nothing here checks that they agree.
RpcStatus ManageRPC::EditZone(const Headers* headers, const std::string& zone_id, const m::Zone& z) const {
  Json body = ZoneBody(z);
  CallSpec s = spec("PUT", "/zone/" + Segment(zone_id), headers);
  s.body = &body;
  return done(std::move(s));
}

RpcStatus ManageRPC::DeleteZone(const std::string& zone_id) const {
  return done(spec("DELETE", "/zone/" + Segment(zone_id), nullptr));
}

RpcStatus ManageRPC::EditServerConfig(const Headers* headers, const Json& body) const {
  CallSpec s = spec("PUT", "/server_config", headers);
  s.body = &body;
  return done(std::move(s));
}

RpcStatus ManageRPC::KickoutUser(const Headers* headers, const std::string& account) const {
  Json body{{"account", account}};
  CallSpec s = spec("POST", "/kick_out", headers);
  s.body = &body;
  return done(std::move(s));
}

RpcStatus ManageRPC::Login(const Headers* headers, const LoginReq& req) const {
  Json body = req;
  CallSpec s = spec("POST", "/login", headers);
  s.body = &body;
  // Makes Send read "err_cnt" from a refusal and keep it in the failure, which the other calls
  // leave unset.
  s.login = true;
  return done(std::move(s));
}

RpcStatus ManageRPC::Password(const rpc::Password& p) const {
  Json body = p;
  CallSpec s = spec("PUT", "/password", nullptr);
  s.body = &body;
  return done(std::move(s));
}

RpcStatus ManageRPC::KickOutCompanyAllUsers(const std::string& company_id) const {
  Json body{{"company_id", company_id}};
  CallSpec s = spec("POST", "/kick_out_by_company", nullptr);
  s.body = &body;
  return done(std::move(s));
}

// The company is named in the path, and the POST has no body.
RpcStatus ManageRPC::ReloadCompany(const std::string& company_id) const {
  return done(spec("POST", "/reload_company/" + Segment(company_id), nullptr));
}

}  // namespace infras::rpc
