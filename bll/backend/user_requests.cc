// Reading the user, blacklist and user-list requests.
#include "bll/backend/user_requests.h"

#include "bll/backend/bind.h"
#include "bll/backend/params.h"

namespace bll::backend {

namespace {

// Reads each (key, member) pair in order; the first refusal wins.
template <class T>
std::optional<bll::Error> readAll(const nlohmann::json& body,
                                  std::initializer_list<std::pair<const char*, T*>> members) {
  // One call takes members of a single type T, so a body of mixed types needs several calls, and
  // their order decides which refusal is answered.
  for (const auto& [key, out] : members) {
    if (auto e = ReadField(body, key, out)) return e;
  }
  return std::nullopt;
}

}  // namespace

bll::Outcome<ops::UserListRequest> ReadUserListRequest(const platform::http::Request& req) {
  auto paging = GetPagination(req);
  // A paging error ends the reading here, before any other parameter is looked at. The
  // user-workspace and activity readers below store it in the record instead.
  if (paging.error) return *paging.error;
  ops::UserListRequest r;
  // Without a pagination, limit_offset keeps its default.
  if (paging.pagination) r.limit_offset = paging.pagination->LimitOffset();
  r.filter = req.Query("filter");
  r.company_id = req.Query("company");
  r.with_create_workspace = GetBoolean(req.Query("with_create_workspace"));
  r.order_by = req.Query("order_by");
  return r;
}

bll::Outcome<ops::BlacklistListRequest> ReadBlacklistListRequest(const platform::http::Request& req) {
  auto paging = GetPagination(req);
  if (paging.error) return *paging.error;
  ops::BlacklistListRequest r;
  if (paging.pagination) r.limit_offset = paging.pagination->LimitOffset();
  r.filter = req.Query("filter");
  r.order_by = req.Query("order_by");
  return r;
}

bll::Outcome<infras::rpc::CreateUserReq> ReadCreateUserRequest(const platform::http::Request& req) {
  auto bound = BindJson(req);
  // A body that does not bind is answered with the binder's own error, before any member is read.
  if (!bound.ok()) return bound.error();
  const nlohmann::json& body = bound.value();
  infras::rpc::CreateUserReq r;
  // The JSON key "username" fills user_name; the other keys here match their fields. The pointers
  // lead into the local r, so a refusal discards whatever was already filled.
  std::optional<bll::Error> e = readAll<std::string>(body, {{"user_id", &r.user_id},
                                                            {"username", &r.user_name},
                                                            {"email", &r.email},
                                                            {"account", &r.account},
                                                            {"phone_number", &r.phone_number},
                                                            {"pic_url", &r.pic_url}});
  // Each later group runs only while e is empty, so the earliest refusal survives. With both
  // "email" and "role" of the wrong type, the one for "email" is answered.
  if (!e) e = readAll<int64_t>(body, {{"role", &r.role}, {"company_role", &r.company_role}});
  // These are strings like the first group but are read after the roles, so a bad "role" is
  // reported before a bad "password".
  if (!e)
    e = readAll<std::string>(body, {{"sg_id", &r.sg_id}, {"password", &r.password}, {"company_id", &r.company_id}});
  if (e) return *e;
  return r;
}

bll::Outcome<infras::rpc::EditUser> ReadEditUserRequest(const platform::http::Request& req) {
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const nlohmann::json& body = bound.value();
  infras::rpc::EditUser r;
  // The fields are optionals, so a member left out of the body can be told from one sent as an
  // empty string.
  std::optional<bll::Error> e = readAll<std::optional<std::string>>(body, {{"account", &r.account},
                                                                           {"username", &r.user_name},
                                                                           {"email", &r.email},
                                                                           {"language", &r.language},
                                                                           {"company", &r.company},
                                                                           {"company_id", &r.company_id},
                                                                           {"phone_number", &r.phone_number}});
  if (!e) e = readAll<std::optional<int64_t>>(body, {{"role", &r.role}, {"company_role", &r.company_role}});
  // Read on its own after the two groups, so its refusal is answered only when all the members
  // above were read.
  if (!e) e = ReadField(body, "sg_id", &r.sg_id);
  if (e) return *e;
  return r;
}

bll::Outcome<ops::PasswordRequest> ReadPasswordRequest(const platform::http::Request& req) {
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const nlohmann::json& body = bound.value();
  // This reader looks members up itself instead of through ReadField, so it has to check the
  // shape. Without the check, find on an array or a number would give end() and the body would
  // pass as one with no passwords.
  if (!body.is_object()) return TypeError("object", body, "");
  ops::PasswordRequest p;
  for (auto [key, out] : {std::pair{"password", &p.password}, std::pair{"password2", &p.password2}}) {
    auto it = body.find(key);
    // A member that is absent or not text is skipped without a refusal: {"password": 5} leaves
    // password at its default.
    if (it != body.end() && it->is_string()) *out = it->get<std::string>();
  }
  return p;
}

bll::Outcome<ops::BlacklistEditRequest> ReadBlacklistEditRequest(const platform::http::Request& req) {
  ops::BlacklistEditRequest edit;
  // Tested before BindJson, so that a request with no body at all is an edit with nothing to add
  // or remove and the binder never has to judge it.
  if (req.Body().empty()) return edit;
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const nlohmann::json& body = bound.value();
  // "add" is read before "remove", so with both of the wrong type the refusal names "add". On a
  // refusal the half-filled edit is dropped.
  if (auto e = readAll<std::vector<std::string>>(body, {{"add", &edit.add}, {"remove", &edit.remove}})) return *e;
  return edit;
}

namespace {

// nullopt for an absent or empty value.
template <class T>
ops::ParsedParam<T> parsed(const std::string& value, bll::Outcome<T> (*parse)(const std::string&)) {
  // Keeps an absent parameter apart from a bad one: "with_zone=" gives nullopt, while a value the
  // parser rejects gives its error.
  if (value.empty()) return std::nullopt;
  return parse(value);
}

template <class Args>
void readPaging(const platform::http::Request& req, Args* args) {
  auto paging = GetPagination(req);
  // Kept in the record, not returned, because the operation decides when to answer it. limit and
  // offset are set only when there is a pagination.
  args->paging_error = paging.error;
  if (paging.pagination) std::tie(args->limit, args->offset) = paging.pagination->LimitOffset();
}

}  // namespace

ops::UserWorkspacesRequest ReadUserWorkspacesRequest(const platform::http::Request& req) {
  ops::UserWorkspacesRequest args;
  readPaging(req, &args);
  args.filter = req.Query("filter");
  args.order_by = req.Query("order_by");
  args.with_extra = GetBoolean(req.Query("with_extra"));
  // Each parsed member holds its own result, so a bad "type" does not stop the ones below from
  // being read.
  args.type = parsed<int64_t>(req.Query("type"), ParseInteger);
  args.with_zone = parsed<bool>(req.Query("with_zone"), ParseStrictBool);
  args.with_creater = parsed<bool>(req.Query("with_creater"), ParseStrictBool);
  args.with_stat = parsed<bool>(req.Query("with_stat"), ParseStrictBool);
  return args;
}

ops::UserActivitiesRequest ReadUserActivitiesRequest(const platform::http::Request& req) {
  ops::UserActivitiesRequest args;
  readPaging(req, &args);
  // A refused "action" is kept beside any paging error, and the operation picks which to answer
  // first.
  args.action = parsed<int64_t>(req.Query("action"), ParseInteger);
  return args;
}

}  // namespace bll::backend
