// Blacklist handlers: read the request, run the blacklist operation with
// the platform's scope (entries made by "admin"), answer.
#include "admin/api/controllers/blacklist.h"

#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/user_bodies.h"
#include "bll/ops/blacklist.h"

namespace admin::api::controllers {

namespace ops = bll::ops;
using bll::backend::AnswerError;
using bll::backend::AnswerJson;
using platform::http::Request;
using platform::http::Response;

void BindBlacklist(bll::backend::RouteTable& table, const Deps& deps) {
  bll::UseCases* uc = &deps.domain->Cases();
  const ops::Scope scope = ops::PlatformScope("admin");
  auto now = deps.now;

  table.BindOrDie("GetBlacklist", [uc, scope](Request& req, Response& res) {
    auto r = bll::backend::ReadBlacklistList(req);
    if (auto* e = std::get_if<bll::Error>(&r)) return AnswerError(res, *e);
    auto page = ops::ListBlacklist(*uc, scope, std::get<ops::BlacklistListRequest>(r));
    if (auto* e = std::get_if<bll::Error>(&page)) return AnswerError(res, *e);
    msg::Json users = msg::Json::array();
    for (const auto& entry : std::get<ops::BlacklistPage>(page).entries) {
      users.push_back(msg::UserBlacklist{entry, entry.operated_at});
    }
    AnswerJson(res, 200, msg::Json{{"total", std::get<ops::BlacklistPage>(page).total}, {"users", std::move(users)}});
  });

  table.BindOrDie("EditBlacklist", [uc, scope, now](Request& req, Response& res) {
    if (auto e = ops::EditBlacklist(*uc, scope, bll::backend::BindBlacklistEdit(req), now())) {
      return AnswerError(res, *e);
    }
    res.SetStatus(200);
  });
}

}  // namespace admin::api::controllers
