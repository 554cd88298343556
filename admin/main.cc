// The admin program: the platform administrators' back end. Reads its
// profile, sets up logging, opens its four databases and the Redis pool,
// builds the sign-in token key, the outward clients, the repositories, the
// use cases and the background worker, and serves the HTTP application
// until SIGINT or SIGTERM.
//
// Exit status: 2 when a setting stops start-up (the reason on standard
// error), 1 when the server cannot listen or fails, 0 after a signal.
#include <ctime>

#include "admin/api/app.h"
#include "admin/api/routes.h"
#include "admin/profile.h"
#include "bll/backend/program.h"
#include "bll/backend/startup.h"
#include "bll/use_case_registry.h"
#include "bll/worker.h"
#include "infras/repos/background_repo.h"
#include "infras/repos/blacklist_repo.h"
#include "infras/repos/captcha_repo.h"
#include "infras/repos/company_repo.h"
#include "infras/repos/log_task_repos.h"
#include "infras/repos/package_repos.h"
#include "infras/repos/password_repo.h"
#include "infras/repos/pic_repo.h"
#include "infras/repos/security_group_repo.h"
#include "infras/repos/settings_repos.h"
#include "infras/repos/task_state_repos.h"
#include "infras/repos/token_repo.h"
#include "infras/repos/user_repo.h"
#include "infras/repos/workspace_repo.h"

int main(int argc, char** argv) {
  const bll::backend::Program program{"admin", admin::kDefaultConfDir, {true, admin::kDefaultKeySuffix}};
  std::optional<admin::AdminProfile> profile = bll::backend::LoadProfile(program, argc, argv);
  if (!profile) return 0;
  const admin::AdminProfile& p = *profile;
  bll::backend::Databases dbs = bll::backend::OpenStores(p);
  auto now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  infras::repos::TokenRepo tokens(bll::backend::TokenKey(*dbs.zerin, p), now);
  infras::repos::BackgroundRepo admins(*dbs.admin, *dbs.zerin);
  bll::backend::PrepareDirectories(&*profile);

  // The outward clients, the repositories and the use cases, once; request
  // threads and the worker only read them afterwards.
  infras::rpc::ManageRPC manage(p.manager_url);
  infras::rpc::TransferRPC transfer(p.transfer_url);
  infras::rpc::NotificationRPC notify(p.notification_url);
  infras::repos::ServerConfigRepo server_config(*dbs.zerin);
  infras::repos::BlacklistRepo blacklist(*dbs.zerin);
  infras::repos::CaptchaRepo captchas;
  infras::repos::CompanyRepo companies(*dbs.zerin, *dbs.report, now);
  infras::repos::FileRepo files(*dbs.zerin);
  infras::repos::FileJobRepo file_jobs(*dbs.zerin);
  infras::repos::OperationLogRepo logs(*dbs.zerin);
  infras::repos::PackageRepo packages(*dbs.zerin);
  infras::repos::PackageJobRepo package_jobs(*dbs.zerin);
  infras::repos::PasswordRepo passwords(p.manager_url);
  infras::repos::PicRepo pics;
  infras::repos::SecurityGroupRepo groups(*dbs.zerin);
  infras::repos::SmtpServerRepo smtp(*dbs.zerin, now);
  infras::repos::TaskRepo tasks(*dbs.zerin);
  infras::repos::UserRepo users(*dbs.zerin, manage);
  infras::repos::WorkspaceRepo workspaces(*dbs.zerin);
  infras::repos::ZoneRepo zones(*dbs.zerin);
  infras::repos::ExportStateRepo export_states;
  infras::repos::DeleteCompanyStateRepo delete_states;
  bll::RedisDeletionProgress delete_progress(delete_states);
  bll::WorkQueues queues;
  bll::ExportTaskStore registry;

  bll::UseCaseDeps deps;
  deps.admins = &admins;
  deps.blacklist = &blacklist;
  deps.captchas = &captchas;
  deps.companies = &companies;
  deps.files = &files;
  deps.file_jobs = &file_jobs;
  deps.logs = &logs;
  deps.packages = &packages;
  deps.package_jobs = &package_jobs;
  deps.passwords = &passwords;
  deps.pics = &pics;
  deps.groups = &groups;
  deps.server_config = &server_config;
  deps.smtp = &smtp;
  deps.tasks = &tasks;
  deps.tokens = &tokens;
  deps.users = &users;
  deps.workspaces = &workspaces;
  deps.zones = &zones;
  deps.export_states = &export_states;
  deps.main_db = dbs.zerin.get();
  deps.delete_progress = &delete_progress;
  deps.queues = &queues;
  deps.manage = &manage;
  deps.transfer = &transfer;
  deps.notify = &notify;
  deps.now = now;
  auto use_cases = bll::BuildUseCases(deps, bll::Program::kAdmin);
  if (!use_cases.ok()) bll::backend::StopStartup(use_cases.status().message());

  bll::WorkerParts parts;
  parts.queues = &queues;
  parts.registry = &registry;
  parts.deletion = &(*use_cases)->CompanyUC;
  parts.delete_states = &delete_states;
  bll::BackgroundWorker worker(parts);
  if (platform::Status s = worker.Start(); !s.ok()) bll::backend::StopStartup(s.message());

  admin::api::Application app(admin::api::AuthDeps{"", &tokens, &admins, now}, admin::api::ZerinAdminRoutes());
  return bll::backend::Serve(app, p, worker, dbs);
}
