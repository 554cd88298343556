// The process-wide use-case instances: built once by a program's start-up,
// before the first request, from the repositories and clients it made, and
// only read afterwards (by request threads and the background worker
// alike). The admin program has SmtpServerUC and no LoginUC, the company
// program LoginUC and no SmtpServerUC.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "bll/company_use_case.h"
#include "bll/use_cases.h"
#include "infras/repos/failed_login_store.h"
#include "infras/repos/live_task_rates.h"
#include "infras/repos/settings_repos.h"

namespace bll {

enum class Program { kAdmin, kCompany };

// The Redis stores the operations keep beside the repositories. Not
// checked by BuildUseCases: each is REQUIRED by the operations that use it
// (the failed logins by the company sign-in, the live task records by the
// live task list, the settings cache by the settings edit).
struct OpStores {
  infras::repos::FailedLoginStore* failed_logins = nullptr;  // company program only
  infras::repos::LiveTaskRates* live_rates = nullptr;
  infras::repos::ServerConfigCache* server_config_cache = nullptr;
};

// What start-up made. Everything must outlive the instances; `login` is
// needed by the company program only, `smtp` and `notify` by the admin
// program only.
struct UseCaseDeps {
  domain::repos::IBackgroundAdminRepo* admins = nullptr;
  domain::repos::IBlacklistRepo* blacklist = nullptr;
  domain::repos::ICaptchaRepo* captchas = nullptr;
  domain::repos::ICompanyRepo* companies = nullptr;
  domain::repos::IFileRepo* files = nullptr;
  domain::repos::IFileJobRepo* file_jobs = nullptr;
  domain::repos::IOperationLogRepo* logs = nullptr;
  domain::repos::ILoginRepo* login = nullptr;
  domain::repos::IPackageRepo* packages = nullptr;
  domain::repos::IPackageJobRepo* package_jobs = nullptr;
  domain::repos::IPasswordRepo* passwords = nullptr;
  domain::repos::IPicRepo* pics = nullptr;
  domain::repos::ISecurityGroupRepo* groups = nullptr;
  domain::repos::IServerConfigRepo* server_config = nullptr;
  domain::repos::ISmtpServerRepo* smtp = nullptr;
  domain::repos::ITaskRepo* tasks = nullptr;
  domain::repos::ITokenRepo* tokens = nullptr;
  domain::repos::IUserRepo* users = nullptr;
  domain::repos::IWorkspaceRepo* workspaces = nullptr;
  domain::repos::IZoneRepo* zones = nullptr;
  infras::repos::ExportStateRepo* export_states = nullptr;
  platform::db::Db* main_db = nullptr;
  DeletionProgress* delete_progress = nullptr;
  WorkQueues* queues = nullptr;
  ExportTaskStore* export_registry = nullptr;
  const infras::rpc::ManageRPC* manage = nullptr;
  const infras::rpc::TransferRPC* transfer = nullptr;
  const infras::rpc::NotificationRPC* notify = nullptr;
  std::function<int64_t()> now;  // Unix seconds
  OpStores stores;
};

struct UseCases {
  BackgroundAdminUseCase BackgroundAdminUC;
  BlacklistUseCase BlacklistUC;
  CaptchaUseCase CaptchaUC;
  CompanyUseCase CompanyUC;
  ExportUseCase ExportUC;
  FileUseCase FileUC;
  LogUseCase LogUC;
  std::optional<LoginUseCase> LoginUC;  // company program only
  PackageUseCase PackageUC;
  PasswordUseCase PasswordUC;
  PicUseCase PicUC;
  SecurityGroupUseCase SecurityGroupUC;
  ServerConfigUseCase ServerConfigUC;
  std::optional<SmtpServerUserCase> SmtpServerUC;  // admin program only
  TaskUseCase TaskUC;
  TokenUseCase TokenUC;
  UserUseCase UserUC;
  WorkspaceUseCase WorkspaceUC;
  ZoneUseCase ZoneUC;
  OpStores stores;  // as given
};

// kInvalid naming the first part the program needs and `deps` lacks.
platform::Result<std::unique_ptr<UseCases>> BuildUseCases(const UseCaseDeps& deps, Program program);

}  // namespace bll
