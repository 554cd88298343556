// Blacklist handlers: the blacklist operation with the platform's scope.
#include "admin/api/controllers/blacklist.h"

#include "admin/api/controllers/bind.h"
#include "admin/api/msg/views.h"
#include "bll/backend/user_requests.h"
#include "bll/ops/blacklist.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using platform::http::Request;

void BindBlacklist(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "GetBlacklist", [](bll::UseCases& uc, const ops::Scope& scope, Request& req) -> Reply {
    auto r = bll::backend::ReadBlacklistListRequest(req);
    if (auto* e = std::get_if<bll::Error>(&r)) return *e;
    return Reply::Of(ops::ListBlacklist(uc, scope, std::get<ops::BlacklistListRequest>(r)),
                     [](const ops::BlacklistPage& page) {
                       msg::Json users = msg::Json::array();
                       for (const auto& e : page.entries) users.push_back(msg::UserBlacklist{e, e.operated_at});
                       return msg::Json{{"total", page.total}, {"users", std::move(users)}};
                     });
  });
  Bind(table, deps, "EditBlacklist", [now = deps.now](bll::UseCases& uc, const ops::Scope& scope, Request& req) {
    return Reply(ops::EditBlacklist(uc, scope, bll::backend::BindBlacklistEditRequest(req), now()));
  });
}

}  // namespace admin::api::controllers
