// The company program: the company administrators' back end. Reads its
// profile, sets up logging, opens its four databases and the Redis pool,
// builds the sign-in token key and the background worker, and serves the
// HTTP application until SIGINT or SIGTERM.
//
// Exit status: 2 when a setting stops start-up (the reason on standard
// error), 1 when the server cannot listen or fails, 0 after a signal.
#include <ctime>

#include "bll/backend/program.h"
#include "bll/backend/startup.h"
#include "bll/worker.h"
#include "company/api/app.h"
#include "infras/repos/task_state_repos.h"
#include "infras/repos/token_repo.h"

namespace {

// The sign-in token key is the system id followed by this unless [token]
// key_suffix replaces it; the platform back end's differs, so neither
// back end accepts the other's tokens.
constexpr const char* kDefaultKeySuffix = "c0mPany8";

}  // namespace

int main(int argc, char** argv) {
  const bll::backend::Program program{"company", "/opt/tovan/zerin3/company", {false, kDefaultKeySuffix}};
  std::optional<bll::backend::BackendProfile> profile = bll::backend::LoadProfile(program, argc, argv);
  if (!profile) return 0;
  bll::backend::Databases dbs = bll::backend::OpenStores(*profile);
  auto now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  infras::repos::TokenRepo tokens(bll::backend::TokenKey(*dbs.zerin, *profile), now);
  // Without its directories the service still starts; picture uploads and
  // exports then refuse.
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

  company::api::AuthDeps auth;
  auth.tokens = &tokens;
  auth.now = now;
  company::api::Application app(std::move(auth), company::api::RouteTable());
  return bll::backend::Serve(app, *profile, worker, dbs);
}
