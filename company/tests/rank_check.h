// The rank test every company administrator's handler makes first, checked
// on the handlers alone: bound on a bare route table whose domain is null
// (a handler that reaches a store crashes), behind a stand-in for the
// token check that puts a caller of a given company role into the request,
// and called with a broken body and broken paging and flags (a handler
// that reads them first answers 400).
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "company/api/auth_middleware.h"
#include "company/api/controllers/controller.h"
#include "company/api/routes.h"
#include "platform/http/client.h"
#include "platform/http/server.h"

namespace company::testing {

using BindArea = std::function<void(bll::backend::RouteTable&, const api::controllers::Deps&)>;

// Calls every row that `bind` binds, as a caller of company role `role`,
// and expects each to answer 403 {"errno":106,"errmsg":"forbidden"}.
// Returns the number of rows called.
inline int CallEveryRowBelowRank(const BindArea& bind, int64_t role) {
  api::RouteTable table;
  bind(table, api::controllers::Deps{});
  platform::http::Server server;
  server.Use([role](platform::http::Request& req, platform::http::Response&, const platform::http::Next& next) {
    domain::models::User caller;
    caller.id = "u9";
    caller.user_name = "Nine";
    caller.company_id = "c1";
    caller.company_role = role;
    req.SetValue(api::kUserKey, caller);
    next();
  });
  auto v1 = server.Group(api::kPrefix);
  table.Register(v1);
  auto port = server.Start("127.0.0.1", 0);
  EXPECT_TRUE(port.ok()) << port.status().ToString();
  if (!port.ok()) return 0;
  const nlohmann::json forbidden{{"errno", 106}, {"errmsg", "forbidden"}};
  int called = 0;
  for (const auto& row : table.Rows()) {
    if (!table.IsBound(row.handler)) continue;
    std::string path = row.path;
    for (const char* param : {":ws_id", ":user_id", ":id"}) {
      if (size_t at = path.find(param); at != std::string::npos) path.replace(at, std::string(param).size(), "x1");
    }
    SCOPED_TRACE(std::string(row.method) + " " + path + " as company role " + std::to_string(role));
    platform::http::ClientRequest req;
    req.method = row.method;
    req.url = "http://127.0.0.1:" + std::to_string(*port) + api::kPrefix + path +
              "?page_no=x&page_size=x&with_stat=bad&with_online=bad&with_create_workspace=bad&beg=x&action=x"
              "&order_by=--x";
    req.headers.emplace("Content-Type", "application/json");
    req.body = "{not json";
    auto rsp = platform::http::Call(req);
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    if (!rsp.ok()) continue;
    EXPECT_EQ(rsp->status, 403) << rsp->body;
    EXPECT_EQ(nlohmann::json::parse(rsp->body, nullptr, false), forbidden) << rsp->body;
    ++called;
  }
  server.Stop();
  return called;
}

}  // namespace company::testing
