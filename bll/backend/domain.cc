/*
 * Builds the administration domain for one of the two back-end programs and hands its parts to the
 * background worker. The constructor sets up clients and repositories over the open databases,
 * passes their addresses to BuildUseCases, and then marks the tasks an earlier run left behind.
 * The program decides which database the operation log comes from and which optional parts the use
 * cases get. WorkerWiring gives out pointers into the same object, so the Domain must outlive both
 * the use cases and the worker.
 */
#include "bll/backend/domain.h"

#include <unistd.h>

#include <utility>

#include "bll/backend/startup.h"
#include "bll/export_steps.h"
#include "bll/task_recovery.h"

namespace bll::backend {
namespace {

// "<program>@<host>/<listen address>", e.g. "admin@node1/:8080".
std::string exportRunnerId(bll::Program program, const std::string& addr) {
  // The zeroed buffer and the size less one keep a final NUL even when a long host name is cut
  // off. If the call fails the host part is empty, as in "admin@/:8080".
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(program == bll::Program::kCompany ? "company" : "admin") + "@" + host + "/" + addr;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order of this list. Those
// that take another member, such as users with manage, delete_progress with delete_states, and
// lease and registry with export_runs, must stay declared after it.
Domain::Domain(bll::Program program, const BackendProfile& p, Databases& dbs, std::string token_key,
               std::function<int64_t()> now)
    : manage(p.manager_url),
      transfer(p.transfer_url),
      notify(p.notification_url),
      tokens(std::move(token_key), now),
      admins(*dbs.admin, *dbs.zerin),
      server_config(*dbs.zerin),
      blacklist(*dbs.zerin),
      companies(*dbs.zerin, *dbs.report, now),
      files(*dbs.zerin),
      file_jobs(*dbs.zerin),
      // The company program reads the operation log from [db_log].
      logs(program == bll::Program::kCompany ? *dbs.log : *dbs.zerin),
      login(p.manager_url),
      packages(*dbs.zerin),
      package_jobs(*dbs.zerin),
      passwords(p.manager_url),
      pics(p.pic_max_pixels),
      groups(*dbs.zerin),
      smtp(*dbs.zerin, now),
      tasks(*dbs.zerin),
      users(*dbs.zerin, manage),
      workspaces(*dbs.zerin),
      zones(*dbs.zerin),
      delete_progress(delete_states),
      export_runs(infras::repos::kExportRunsPrefix, exportRunnerId(program, p.addr)),
      deletion_runs(infras::repos::kDeletionRunsPrefix, exportRunnerId(program, p.addr)),
      lease(TaskLeaseParts{exportRunnerId(program, p.addr), std::chrono::seconds(p.task_lease_seconds), &leases,
                           &export_runs, &deletion_runs, &export_states, &delete_states}),
      registry(&export_runs) {
  UseCaseDeps deps;
  deps.admins = &admins;
  deps.blacklist = &blacklist;
  deps.captchas = &captchas;
  deps.companies = &companies;
  deps.files = &files;
  deps.file_jobs = &file_jobs;
  deps.logs = &logs;
  // Set for the company program only; for the other one the pointer stays as UseCaseDeps
  // constructs it. The same holds for failed_logins below, and the other way round for smtp and
  // notify.
  if (program == bll::Program::kCompany) deps.login = &login;
  deps.packages = &packages;
  deps.package_jobs = &package_jobs;
  deps.passwords = &passwords;
  deps.pics = &pics;
  deps.groups = &groups;
  deps.server_config = &server_config;
  if (program == bll::Program::kAdmin) deps.smtp = &smtp;
  deps.tasks = &tasks;
  deps.tokens = &tokens;
  deps.users = &users;
  deps.workspaces = &workspaces;
  deps.zones = &zones;
  deps.export_states = &export_states;
  deps.main_db = dbs.zerin.get();
  deps.delete_progress = &delete_progress;
  deps.queues = &queues;
  deps.export_registry = &registry;
  deps.manage = &manage;
  deps.transfer = &transfer;
  if (program == bll::Program::kAdmin) deps.notify = &notify;
  // The last use of now: the initialisers above took copies, and after this move it must not be
  // called.
  deps.now = std::move(now);
  if (program == bll::Program::kCompany) deps.stores.failed_logins = &failed_logins;
  deps.stores.live_rates = &live_rates;
  deps.stores.server_config_cache = &server_config_cache;
  auto built = BuildUseCases(deps, program);
  if (!built.ok()) StopStartup(built.status().message());
  // Reached only when the build succeeded; the dereference relies on StopStartup not returning.
  use_cases_ = std::move(*built);
  MarkAbandonedExports(export_states, export_runs);
  MarkAbandonedDeletions(delete_states, deletion_runs);
}

WorkerParts Domain::WorkerWiring() {
  WorkerParts parts;
  parts.queues = &queues;
  parts.registry = &registry;
  // Points into the object use_cases_ owns, so the use cases must not be rebuilt while the worker
  // runs.
  parts.deletion = &use_cases_->CompanyUC;
  parts.delete_states = &delete_states;
  parts.lease = &lease;
  parts.deletion_runs = &deletion_runs;
  parts.pkg_jobs = PackageJobExportSteps(Jobs());
  parts.file_jobs = FileJobExportSteps(Jobs());
  return parts;
}

}  // namespace bll::backend
