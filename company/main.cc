// The company program: the company administrators' back end. Reads its
// profile, sets up logging, opens its four databases and the Redis pool,
// builds the sign-in token key, the administration domain (clients,
// repositories, use cases) and the background worker, and serves the HTTP
// application until SIGINT or SIGTERM.
//
// Exit status: 2 when a setting stops start-up (the reason on standard
// error), 1 when the server cannot listen or fails, 0 after a signal.
#include <ctime>

#include "bll/backend/domain.h"
#include "bll/backend/program.h"
#include "bll/backend/startup.h"
#include "bll/worker.h"
#include "company/api/app.h"
#include "company/api/controllers/controller.h"

namespace {

// The sign-in token key is the system id followed by this unless [token]
// key_suffix replaces it; the platform back end's differs, so neither
// back end accepts the other's tokens.
constexpr const char* kDefaultKeySuffix = "c0mPany8";

// The token check's company steps, on the company use case.
company::api::CompanyChecks companyChecks(const bll::CompanyUseCase& companies) {
  company::api::CompanyChecks checks;
  checks.expired = [&companies](const std::string& id) -> domain::repos::Result<bool> {
    auto [state, error] = companies.CheckCompanyState(id, false);
    if (state == bll::kCompanyLookupFailed) return error;
    return state == bll::kCompanyExpired;
  };
  checks.kick_out_all = [&companies](const std::string& id) { return companies.KickOutCompanyAllUsers(id).status(); };
  checks.expire_operation = [&companies](const std::string& id) { return companies.ExpireOperation(id); };
  return checks;
}

}  // namespace

int main(int argc, char** argv) {
  const bll::backend::Program program{"company", "/opt/tovan/zerin3/company", {false, kDefaultKeySuffix}};
  std::optional<bll::backend::BackendProfile> profile = bll::backend::LoadProfile(program, argc, argv);
  if (!profile) return 0;
  bll::backend::Databases dbs = bll::backend::OpenStores(*profile);
  auto now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  std::string key = bll::backend::TokenKey(*dbs.zerin, *profile);
  // Without its directories the service still starts; picture uploads and
  // exports then refuse.
  bll::backend::PrepareDirectories(&*profile);

  bll::backend::Domain domain(bll::Program::kCompany, *profile, dbs, std::move(key), now);
  bll::BackgroundWorker worker(domain.WorkerWiring());
  if (platform::Status s = worker.Start(); !s.ok()) bll::backend::StopStartup(s.message());

  company::api::AuthDeps auth;
  auth.tokens = &domain.tokens;
  auth.users = &domain.users;
  auth.companies = companyChecks(domain.Cases().CompanyUC);
  auth.now = now;
  company::api::RouteTable routes;
  company::api::controllers::BindAll(routes, {&domain, &*profile, now});
  routes.SetBodyLimits(bll::backend::BodyLimitsOf(*profile));
  company::api::Application app(std::move(auth), std::move(routes), bll::backend::ServerOptionsOf(*profile));
  return bll::backend::Serve(app, *profile, worker, dbs);
}
