// What both administration back ends build of the administration domain
// once at start-up: the outward clients, the repositories, the use cases
// and the background worker's queues and registry. Request threads and the
// worker only read them afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "bll/backend/profile.h"
#include "bll/backend/program.h"
#include "bll/deletion_progress.h"
#include "bll/export_registry.h"
#include "bll/job_rows.h"
#include "bll/task_lease.h"
#include "bll/use_case_registry.h"
#include "bll/work_queues.h"
#include "bll/worker.h"
#include "infras/repos/background_repo.h"
#include "infras/repos/blacklist_repo.h"
#include "infras/repos/captcha_repo.h"
#include "infras/repos/company_repo.h"
#include "infras/repos/company_run_locks.h"
#include "infras/repos/failed_login_store.h"
#include "infras/repos/live_task_rates.h"
#include "infras/repos/log_task_repos.h"
#include "infras/repos/login_repo.h"
#include "infras/repos/package_repos.h"
#include "infras/repos/password_repo.h"
#include "infras/repos/pic_repo.h"
#include "infras/repos/security_group_repo.h"
#include "infras/repos/settings_repos.h"
#include "infras/repos/task_lease_repo.h"
#include "infras/repos/task_runs_repo.h"
#include "infras/repos/task_state_repos.h"
#include "infras/repos/token_repo.h"
#include "infras/repos/user_repo.h"
#include "infras/repos/workspace_repo.h"
#include "infras/rpc/manage_rpc.h"
#include "infras/rpc/service_rpcs.h"

namespace bll::backend {

class Domain {
 public:
  // Over the program's open stores; `token_key` signs the sign-in tokens.
  // Stops start-up (status 2) when the program lacks a part it needs.
  // Marks failed the exports and company deletions an earlier run of this
  // instance left running (bll/task_recovery.h), so it must be built
  // before the worker starts.
  Domain(bll::Program program, const BackendProfile& p, Databases& dbs, std::string token_key,
         std::function<int64_t()> now);
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;

  UseCases& Cases() { return *use_cases_; }
  // The repositories the job reports and their exports read.
  JobRepos Jobs() { return {&packages, &package_jobs, &files, &file_jobs, &tasks, &users, &workspaces}; }
  // The worker's parts: its queues, the export registry, the export steps,
  // the deletion run of the company use case and the deletion progress
  // store.
  WorkerParts WorkerWiring();

  infras::rpc::ManageRPC manage;
  infras::rpc::TransferRPC transfer;
  infras::rpc::NotificationRPC notify;
  infras::repos::TokenRepo tokens;
  infras::repos::BackgroundRepo admins;
  infras::repos::ServerConfigRepo server_config;
  infras::repos::BlacklistRepo blacklist;
  infras::repos::CaptchaRepo captchas;
  infras::repos::CompanyRepo companies;
  infras::repos::FileRepo files;
  infras::repos::FileJobRepo file_jobs;
  infras::repos::OperationLogRepo logs;
  infras::repos::LoginRepo login;
  infras::repos::PackageRepo packages;
  infras::repos::PackageJobRepo package_jobs;
  infras::repos::PasswordRepo passwords;
  infras::repos::PicRepo pics;
  infras::repos::SecurityGroupRepo groups;
  infras::repos::SmtpServerRepo smtp;
  infras::repos::TaskRepo tasks;
  infras::repos::UserRepo users;
  infras::repos::WorkspaceRepo workspaces;
  infras::repos::ZoneRepo zones;
  infras::repos::ExportStateRepo export_states;
  infras::repos::DeleteCompanyStateRepo delete_states;
  RedisDeletionProgress delete_progress;
  // The Redis stores of the operations: the company run claims (the
  // platform's company operations take them), the failed logins (company
  // program only), the live task records and the settings cache.
  infras::repos::RedisCompanyRunLocks run_locks;
  infras::repos::RedisFailedLoginStore failed_logins;
  infras::repos::RedisLiveTaskRates live_rates;
  infras::repos::RedisServerConfigCache server_config_cache;
  // The exports and company deletions this instance runs: the program, the
  // host and the listen address name the instance, alike across its
  // restarts. The lease shows it alive; the worker renews it and takes over
  // the tasks of instances whose lease lapsed.
  infras::repos::TaskRunsRepo export_runs;
  infras::repos::TaskRunsRepo deletion_runs;
  infras::repos::TaskLeaseRepo leases;
  TaskLease lease;
  WorkQueues queues;
  ExportTaskStore registry;

 private:
  std::unique_ptr<UseCases> use_cases_;
};

}  // namespace bll::backend
