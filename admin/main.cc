// The admin program: the platform administrators' back end. Reads its
// profile, sets up logging, opens its four databases and the Redis pool,
// builds the sign-in token key and the background worker, and serves the
// HTTP application until SIGINT or SIGTERM.
//
// Exit status: 2 when a setting stops start-up (the reason on standard
// error), 1 when the server cannot listen or fails, 0 after a signal.
#include <ctime>

#include "admin/api/app.h"
#include "admin/api/routes.h"
#include "admin/profile.h"
#include "bll/backend/program.h"
#include "bll/backend/startup.h"
#include "bll/worker.h"
#include "infras/repos/background_repo.h"
#include "infras/repos/task_state_repos.h"
#include "infras/repos/token_repo.h"

int main(int argc, char** argv) {
  const bll::backend::Program program{"admin", admin::kDefaultConfDir, {true, admin::kDefaultKeySuffix}};
  std::optional<admin::AdminProfile> profile = bll::backend::LoadProfile(program, argc, argv);
  if (!profile) return 0;
  bll::backend::Databases dbs = bll::backend::OpenStores(*profile);
  auto now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  infras::repos::TokenRepo tokens(bll::backend::TokenKey(*dbs.zerin, *profile), now);
  infras::repos::BackgroundRepo admins(*dbs.admin, *dbs.zerin);
  bll::backend::PrepareDirectories(&*profile);

  bll::WorkQueues queues;
  bll::ExportTaskStore registry;
  infras::repos::DeleteCompanyStateRepo delete_states;
  bll::WorkerParts parts;
  parts.queues = &queues;
  parts.registry = &registry;
  parts.delete_states = &delete_states;
  bll::BackgroundWorker worker(parts);
  if (platform::Status s = worker.Start(); !s.ok()) bll::backend::StopStartup(s.message());

  admin::api::Application app(admin::api::AuthDeps{"", &tokens, &admins, now}, admin::api::ZerinAdminRoutes());
  return bll::backend::Serve(app, *profile, worker, dbs);
}
