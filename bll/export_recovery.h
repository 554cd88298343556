// At start-up, the exports an earlier run of this program instance left
// behind: a run that was killed never ended them, so their progress
// records would say "running" until they expire. Each such record still
// at state 1 without an error is marked failed (errno 100), its progress
// kept, for the console to see; the runs store is then emptied. Records of
// exports other instances run are not touched.
#pragma once

#include <cstddef>

#include "infras/repos/export_runs_repo.h"
#include "infras/repos/task_state_repos.h"

namespace bll {

// REQUIRES: no export of this process is registered yet (before the worker
// and the HTTP server start). How many records were marked; Redis
// failures are logged and leave what they touch as it was.
size_t MarkAbandonedExports(infras::repos::ExportStateRepo& states, infras::repos::ExportRunsRepo& runs);

}  // namespace bll
