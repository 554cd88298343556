// Marking the exports of a killed run as failed.
#include "bll/export_recovery.h"

#include "bll/background_requests.h"
#include "lib/log/log.h"

namespace bll {

// Goes through the task ids still claimed in the runs store and rewrites as failed those whose
// progress record stands at state 1 without an error. A failed update is logged and the loop goes
// on with the next id.
size_t MarkAbandonedExports(infras::repos::ExportStateRepo& states, infras::repos::ExportRunsRepo& runs) {
  auto claimed = runs.Claimed();
  if (!claimed.ok()) {
    lib::log::Errorln("cannot read the exports an earlier run left: " + claimed.status().message());
    return 0;
  }
  size_t marked = 0;
  for (const std::string& id : *claimed) {
    const std::string key = ExportStateKey(id);
    auto state = states.Get(key);
    // No record: never opened, ended, cancelled or expired.
    if (!state.ok() || state->state != 1 || state->err_no != 0) continue;
    state->err_no = 100;
    if (platform::Status s = states.Update(key, *state); !s.ok()) {
      lib::log::Errorln("export " + id + ": cannot mark it failed: " + s.message());
      continue;
    }
    lib::log::Errorln("export " + id + " was left running by an earlier run of this program: marked failed");
    ++marked;
  }
  // The store is cleared even when an update above failed, so each id is tried at one start only.
  if (platform::Status s = runs.Clear(); !s.ok()) {
    lib::log::Errorln("cannot clear the exports an earlier run left: " + s.message());
  }
  return marked;
}

}  // namespace bll
