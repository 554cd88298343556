// Marking the tasks of a dead run as failed.
#include "bll/task_recovery.h"

#include "bll/background_requests.h"
#include "lib/log/log.h"

namespace bll {

namespace {

constexpr char kEarlierRun[] = "an earlier run of this program";

// Marks the record `key` of one task failed when it still says running
// without an error. kNotFound when there was nothing to mark (no record:
// never opened, ended, cancelled or expired; or already ended or failed).
template <class Store>
platform::Status markOne(Store& states, const std::string& key) {
  auto state = states.Get(key);
  if (!state.ok() || state->state != 1 || state->err_no != 0) return {platform::Code::kNotFound, "nothing to mark"};
  state->err_no = 100;
  return states.Update(key, *state);
}

// Each of `ids` marked and logged; with `release`, an id handled leaves
// `runs`.
template <class Store, class KeyOf>
size_t markAll(const char* kind, const std::string& owner, const std::vector<std::string>& ids, Store& states,
               KeyOf key_of, infras::repos::TaskRunsRepo* release) {
  size_t marked = 0;
  for (const std::string& id : ids) {
    platform::Status s = markOne(states, key_of(id));
    if (s.ok()) {
      lib::log::Errorln(std::string(kind) + " " + id + " was left running by " + owner + ": marked failed");
      ++marked;
    } else if (s.code() != platform::Code::kNotFound) {
      lib::log::Errorln(std::string(kind) + " " + id + ": cannot mark it failed: " + s.message());
      continue;  // kept, to be tried again
    }
    if (release == nullptr) continue;
    if (platform::Status r = release->Release(id); !r.ok()) {
      lib::log::Errorln(std::string(kind) + " " + id + ": cannot record its end: " + r.message());
    }
  }
  return marked;
}

// The tasks of `runs` an earlier run left, then `runs` emptied.
template <class Store, class KeyOf>
size_t markEarlierRun(const char* kind, Store& states, infras::repos::TaskRunsRepo& runs, KeyOf key_of) {
  auto claimed = runs.Claimed();
  if (!claimed.ok()) {
    lib::log::Errorln(std::string("cannot read the ") + kind + "s an earlier run left: " + claimed.status().message());
    return 0;
  }
  const size_t marked = markAll(kind, kEarlierRun, *claimed, states, key_of, nullptr);
  if (platform::Status s = runs.Clear(); !s.ok()) {
    lib::log::Errorln(std::string("cannot clear the ") + kind + "s an earlier run left: " + s.message());
  }
  return marked;
}

std::string deletionKey(const std::string& id) { return id; }

}  // namespace

size_t MarkAbandonedExports(infras::repos::ExportStateRepo& states, infras::repos::TaskRunsRepo& runs) {
  return markEarlierRun("export", states, runs, ExportStateKey);
}

size_t MarkAbandonedDeletions(infras::repos::DeleteCompanyStateRepo& states, infras::repos::TaskRunsRepo& runs) {
  return markEarlierRun("company deletion", states, runs, deletionKey);
}

size_t MarkExportsLeftBy(const std::string& owner, const std::vector<std::string>& ids,
                         infras::repos::ExportStateRepo& states, infras::repos::TaskRunsRepo& runs) {
  return markAll("export", "instance " + owner, ids, states, ExportStateKey, &runs);
}

size_t MarkDeletionsLeftBy(const std::string& owner, const std::vector<std::string>& ids,
                           infras::repos::DeleteCompanyStateRepo& states, infras::repos::TaskRunsRepo& runs) {
  return markAll("company deletion", "instance " + owner, ids, states, deletionKey, &runs);
}

}  // namespace bll
