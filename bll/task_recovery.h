// The background tasks a dead run left behind: a run that was killed never
// ended them, so their progress records would say "running" until they
// expire. Each such record still at state 1 without an error is marked
// failed (errno 100), its progress kept, for the console to see. At
// start-up an instance does so for the tasks its own earlier run left and
// empties its runs stores; a live instance does so for the tasks it took
// over from an instance whose lease lapsed (bll/task_lease.h). Records of
// tasks other instances run are not touched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "infras/repos/task_runs_repo.h"
#include "infras/repos/task_state_repos.h"

namespace bll {

// REQUIRES: no export of this process is registered yet (before the worker
// and the HTTP server start). How many records were marked; Redis
// failures are logged and leave what they touch as it was.
size_t MarkAbandonedExports(infras::repos::ExportStateRepo& states, infras::repos::TaskRunsRepo& runs);
// The same for company deletions. REQUIRES: no deletion of this process
// has started yet.
size_t MarkAbandonedDeletions(infras::repos::DeleteCompanyStateRepo& states, infras::repos::TaskRunsRepo& runs);

// Marks the records of `ids`, tasks that `owner` left (logged with each),
// and removes each id handled from `runs`, where they were taken over; an
// id whose record could not be written stays there. How many were marked.
size_t MarkExportsLeftBy(const std::string& owner, const std::vector<std::string>& ids,
                         infras::repos::ExportStateRepo& states, infras::repos::TaskRunsRepo& runs);
size_t MarkDeletionsLeftBy(const std::string& owner, const std::vector<std::string>& ids,
                           infras::repos::DeleteCompanyStateRepo& states, infras::repos::TaskRunsRepo& runs);

}  // namespace bll
