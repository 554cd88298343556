// Builds the use-case instances once, after checking that start-up made
// every part the program needs.
#include "bll/use_case_registry.h"

#include <string>
#include <utility>
#include <vector>

namespace bll {

// Validates the parts in `d` against a table, then moves or passes them into one heap-allocated
// aggregate holding the use cases. The check has to come first, because most constructors receive
// references made by dereferencing those pointers. The program choice enters twice, in the table
// and in the aggregate, and the two must agree on which parts may be null.
platform::Result<std::unique_ptr<UseCases>> BuildUseCases(const UseCaseDeps& d, Program program) {
  const bool admin = program == Program::kAdmin;
  // A part that one program does without counts as present there: under kAdmin a null `login`
  // still gives true, under kCompany a null `smtp` does. Anything newly dereferenced below needs a
  // row here.
  const std::vector<std::pair<const char*, bool>> needed = {
      {"administrator repository", d.admins != nullptr},
      {"blacklist repository", d.blacklist != nullptr},
      {"captcha repository", d.captchas != nullptr},
      {"company repository", d.companies != nullptr},
      {"file repository", d.files != nullptr},
      {"file job repository", d.file_jobs != nullptr},
      {"operation log repository", d.logs != nullptr},
      {"login repository", admin || d.login != nullptr},
      {"package repository", d.packages != nullptr},
      {"package job repository", d.package_jobs != nullptr},
      {"password repository", d.passwords != nullptr},
      {"picture repository", d.pics != nullptr},
      {"security group repository", d.groups != nullptr},
      {"server configuration repository", d.server_config != nullptr},
      {"mail server repository", !admin || d.smtp != nullptr},
      {"task repository", d.tasks != nullptr},
      {"token repository", d.tokens != nullptr},
      {"user repository", d.users != nullptr},
      {"workspace repository", d.workspaces != nullptr},
      {"zone repository", d.zones != nullptr},
      {"export state store", d.export_states != nullptr},
      {"main database", d.main_db != nullptr},
      {"deletion progress store", d.delete_progress != nullptr},
      {"work queues", d.queues != nullptr},
      {"export registry", d.export_registry != nullptr},
      {"management service client", d.manage != nullptr},
      {"transfer service client", d.transfer != nullptr},
      {"notification service client", !admin || d.notify != nullptr},
      {"clock", static_cast<bool>(d.now)},
  };
  // Stops at the first gap in table order: with both `files` and `zones` null, the message is "use
  // cases: no file repository".
  for (const auto& [what, present] : needed) {
    if (!present) return platform::Status(platform::Code::kInvalid, std::string("use cases: no ") + what);
  }
  CompanyParts company{d.companies, d.users, d.blacklist, d.workspaces, d.manage, d.delete_progress, d.queues, d.now};
  // The initialisers are positional and must follow the member order of UseCases. In the two
  // conditional entries only the chosen branch is evaluated, so the admin program never
  // dereferences a null `login`, nor the company program a null `smtp`.
  auto uc = std::unique_ptr<UseCases>(new UseCases{
      BackgroundAdminUseCase(*d.admins),
      BlacklistUseCase(*d.blacklist),
      CaptchaUseCase(*d.captchas),
      CompanyUseCase(std::move(company)),
      ExportUseCase(*d.export_states, *d.main_db, *d.queues, *d.export_registry),
      FileUseCase(*d.files, *d.file_jobs),
      LogUseCase(*d.logs),
      admin ? std::nullopt : std::optional<LoginUseCase>(LoginUseCase(*d.login)),
      PackageUseCase(*d.packages, *d.package_jobs, *d.transfer),
      PasswordUseCase(*d.passwords),
      PicUseCase(*d.pics),
      SecurityGroupUseCase(*d.groups),
      ServerConfigUseCase(*d.server_config, *d.manage),
      admin ? std::optional<SmtpServerUserCase>(SmtpServerUserCase(*d.smtp, *d.notify)) : std::nullopt,
      TaskUseCase(*d.tasks),
      TokenUseCase(*d.tokens),
      UserUseCase(*d.users, *d.workspaces, *d.groups, *d.manage),
      WorkspaceUseCase(*d.workspaces, *d.manage),
      ZoneUseCase(*d.zones, *d.manage),
      d.stores,
  });
  return uc;
}

}  // namespace bll
