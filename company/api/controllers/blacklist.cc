// Blacklist handlers: the permission test first, then the blacklist
// operation with the caller's scope (entries made by the caller).
#include "company/api/controllers/blacklist.h"

#include "bll/backend/answer.h"
#include "bll/backend/user_bodies.h"
#include "bll/ops/blacklist.h"
#include "company/api/controllers/caller_scope.h"
#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"

namespace company::api::controllers {

namespace ops = bll::ops;
using bll::backend::AnswerJson;
using company::msg::Answer;
using platform::http::Request;
using platform::http::Response;

void BindBlacklist(bll::backend::RouteTable& table, const Deps& deps) {
  auto now = deps.now;

  table.BindOrDie(
      "GetBlacklist", Scoped(deps.domain, [](bll::UseCases& uc, const ops::Scope& scope, Request& req, Response& res) {
        auto r = bll::backend::ReadBlacklistList(req);
        if (auto* e = std::get_if<msg::Error>(&r)) return Answer(res, *e);
        auto page = ops::ListBlacklist(uc, scope, std::get<ops::BlacklistListRequest>(r));
        if (auto* e = std::get_if<msg::Error>(&page)) return Answer(res, *e);
        msg::Json users = msg::Json::array();
        for (const auto& entry : std::get<ops::BlacklistPage>(page).entries) {
          users.push_back(msg::UserBlacklist{entry, entry.operated_at});
        }
        AnswerJson(res, 200,
                   msg::Json{{"total", std::get<ops::BlacklistPage>(page).total}, {"users", std::move(users)}});
      }));

  table.BindOrDie("EditBlacklist",
                  Scoped(deps.domain, [now](bll::UseCases& uc, const ops::Scope& scope, Request& req, Response& res) {
                    if (auto e = ops::EditBlacklist(uc, scope, bll::backend::BindBlacklistEdit(req), now())) {
                      return Answer(res, *e);
                    }
                    res.SetStatus(200);
                  }));
}

}  // namespace company::api::controllers
