// The package and file routes of the transfer API (under /zerin/api/v1,
// behind UserAuth and FetchCurrentUser; creation and appending also behind
// CheckAppActive), and their registration.
#pragma once

#include "platform/http/request.h"
#include "platform/http/server.h"
#include "transfer/api/app.h"
#include "transfer/msg/common_rsp.h"

namespace transfer::api {

using platform::http::Request;

CommonRsp CreatePackage(const App& app, const Request& req);
CommonRsp AppendPackageFiles(const App& app, const Request& req);
CommonRsp GetPackages(const App& app, const Request& req);
CommonRsp GetPackage(const App& app, const Request& req);
CommonRsp ModifyPackageRecipients(const App& app, const Request& req);
CommonRsp DeletePackage(const App& app, const Request& req);
CommonRsp DeletePackages(const App& app, const Request& req);
CommonRsp ModifyPackageReadStatus(const App& app, const Request& req);
CommonRsp ResetPackageTransfer(const App& app, const Request& req);
CommonRsp GetPackageFiles(const App& app, const Request& req);
CommonRsp GetFile(const App& app, const Request& req);
CommonRsp GetBunchFiles(const App& app, const Request& req);

// Registers the routes above: `user` is the group behind the user chain,
// `active` the one also behind the application-active check.
void SetupPackageRoutes(platform::http::RouteGroup& user, platform::http::RouteGroup& active, const App& app);

}  // namespace transfer::api
