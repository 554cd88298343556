// What the user, blacklist and user-list handlers of both back ends read: the
// list queries and bodies in the records their operations take. A query or
// body that does not read carries its refusal for the operation to answer
// in its order.
#pragma once

#include "bll/ops/blacklist.h"
#include "bll/ops/user_lists.h"
#include "bll/ops/users.h"
#include "infras/rpc/bodies.h"
#include "platform/http/request.h"

namespace bll::backend {

// The query of a user list: paging ("page_no", "page_size"), "filter",
// "company", "with_create_workspace" (a flag) and "order_by"; a paging
// error as GetPagination answers it.
bll::Outcome<ops::UserListRequest> ReadUserListRequest(const platform::http::Request& req);
// The query of a blacklist: paging, "filter" and "order_by".
bll::Outcome<ops::BlacklistListRequest> ReadBlacklistListRequest(const platform::http::Request& req);

// Every member optional; "username" and "phone_number" name the record's
// user_name and phone_number.
bll::Outcome<infras::rpc::CreateUserReq> ReadCreateUserRequest(const platform::http::Request& req);
// Members absent or null stay unset.
bll::Outcome<infras::rpc::EditUser> ReadEditUserRequest(const platform::http::Request& req);
// Any JSON object; "password" and "password2" are read when they are text.
bll::Outcome<ops::PasswordRequest> ReadPasswordRequest(const platform::http::Request& req);
// {"add": [...], "remove": [...]}; an empty body, or absent or null lists,
// are empty lists.
bll::Outcome<ops::BlacklistEditRequest> ReadBlacklistEditRequest(const platform::http::Request& req);

// "page_no", "page_size", "filter", "order_by", "with_extra" (lenient),
// "type" and the strict "with_zone", "with_creater", "with_stat".
ops::UserWorkspacesRequest ReadUserWorkspacesRequest(const platform::http::Request& req);
// "page_no", "page_size", "action".
ops::UserActivitiesRequest ReadUserActivitiesRequest(const platform::http::Request& req);

}  // namespace bll::backend
