// The queries and request bodies of the user and blacklist handlers of
// both back ends, read into the records their operations take; a body that does
// not bind carries the binder's refusal for the operation to answer.
#pragma once

#include "bll/ops/blacklist.h"
#include "bll/ops/users.h"
#include "infras/rpc/bodies.h"
#include "platform/http/request.h"

namespace bll::backend {

// The query of a user list: paging ("page_no", "page_size"), "filter",
// "company", "with_create_workspace" (a flag) and "order_by"; a paging
// error as GetPagination answers it.
ops::Bound<ops::UserListRequest> ReadUserList(const platform::http::Request& req);
// The query of a blacklist: paging, "filter" and "order_by".
ops::Bound<ops::BlacklistListRequest> ReadBlacklistList(const platform::http::Request& req);

// Every member optional; "username" and "phone_number" name the record's
// user_name and phone_number.
ops::Bound<infras::rpc::CreateUserReq> BindCreateUser(const platform::http::Request& req);
// Members absent or null stay unset.
ops::Bound<infras::rpc::EditUser> BindEditUser(const platform::http::Request& req);
// Any JSON object; "password" and "password2" are read when they are text.
ops::Bound<ops::PasswordBody> BindPassword(const platform::http::Request& req);
// {"add": [...], "remove": [...]}; an empty body, or absent or null lists,
// are empty lists.
ops::Bound<ops::BlacklistEdit> BindBlacklistEdit(const platform::http::Request& req);

}  // namespace bll::backend
