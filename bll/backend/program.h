// The run of an administration back end's program, in steps both programs
// take alike: the profile with logging and the password salt, the four
// databases and Redis, the sign-in token key, the two directories, and
// serving until SIGINT or SIGTERM. Every step that fails stops start-up
// (StopStartup: the reason on standard error, exit status 2).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bll/backend/app.h"
#include "bll/backend/profile.h"
#include "bll/backend/route_table.h"
#include "bll/worker.h"
#include "platform/db/db.h"

namespace bll::backend {

struct Program {
  const char* name;              // "admin", "company"
  const char* default_conf_dir;  // "/opt/tovan/zerin3/<name>"
  ProfileOptions profile;
};

// Blocks SIGINT and SIGTERM in every thread (they stay pending until
// Serve waits for them), reads --conf-dir and the profile in it, applies
// the log settings and the password salt. nullopt after --help was
// answered. REQUIRES: called first in main, before any thread starts.
std::optional<BackendProfile> LoadProfile(const Program& program, int argc, char** argv);

struct Databases {
  std::unique_ptr<platform::db::Db> log, zerin, report, admin;
};

// Opens the four databases in order, then the Redis pool, which always
// works on database 7 whatever its URL names.
Databases OpenStores(const BackendProfile& p);

// The sign-in token key: the system id of the server configuration (an
// empty one is replaced by a new UUID and stored) followed by the key
// suffix, with a warning when the suffix is the built-in one.
std::string TokenKey(platform::db::Db& zerin, const BackendProfile& p);

// Logs why a directory setting is unset and makes the export directory;
// one that cannot be made is logged and cleared, so exports refuse rather
// than write elsewhere. Never stops start-up.
void PrepareDirectories(BackendProfile* p);

// Starts `app` on the profile's address (status 1 when it cannot listen or
// later fails), waits for SIGINT or SIGTERM, then stops the server, the
// worker (its tasks get a deadline, then the exports still running are
// cancelled), Redis and the databases, in that order. The exit status; when
// some task did not end in time the process ends itself with 0 at once,
// closing nothing that task may still use.
int Serve(Application& app, const BackendProfile& p, BackgroundWorker& worker, Databases& dbs);

// The route classes' body limits the profile sets, and the server's
// options with the sign-in limit for paths without a route.
BodyLimits BodyLimitsOf(const BackendProfile& p);
platform::http::ServerOptions ServerOptionsOf(const BackendProfile& p);

}  // namespace bll::backend
