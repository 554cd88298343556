// The admin program: the platform administrators' back end. Reads its
// profile, sets up logging, opens its four databases and the Redis pool,
// builds the sign-in token key, the administration domain (clients,
// repositories, use cases) and the background worker, and serves the HTTP
// application until SIGINT or SIGTERM.
//
// Exit status: 2 when a setting stops start-up (the reason on standard
// error), 1 when the server cannot listen or fails, 0 after a signal.
#include <ctime>

#include "admin/api/app.h"
#include "admin/api/controllers/controller.h"
#include "admin/api/routes.h"
#include "admin/profile.h"
#include "bll/backend/domain.h"
#include "bll/backend/program.h"
#include "bll/backend/startup.h"
#include "bll/worker.h"

int main(int argc, char** argv) {
  const bll::backend::Program program{"admin", admin::kDefaultConfDir, {true, admin::kDefaultKeySuffix}};
  std::optional<admin::AdminProfile> profile = bll::backend::LoadProfile(program, argc, argv);
  if (!profile) return 0;
  bll::backend::Databases dbs = bll::backend::OpenStores(*profile);
  auto now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  std::string key = bll::backend::TokenKey(*dbs.zerin, *profile);
  bll::backend::PrepareDirectories(&*profile);

  bll::backend::Domain domain(bll::Program::kAdmin, *profile, dbs, std::move(key), now);
  bll::BackgroundWorker worker(domain.WorkerWiring());
  if (platform::Status s = worker.Start(); !s.ok()) bll::backend::StopStartup(s.message());

  admin::api::RouteTable routes = admin::api::NewAdminRouteTable();
  admin::api::controllers::BindAll(routes, {&domain, &*profile, now});
  routes.SetBodyLimits(bll::backend::BodyLimitsOf(*profile));
  admin::api::Application app(admin::api::AuthDeps{"", &domain.tokens, &domain.admins, now},
                              admin::api::ZerinAdminRoutes(std::move(routes)), bll::backend::ServerOptionsOf(*profile));
  return bll::backend::Serve(app, *profile, worker, dbs);
}
