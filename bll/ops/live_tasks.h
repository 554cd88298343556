// The transfer tasks of the caller's scope, optionally only the running
// ones, with their related records and the live bit rate the transfer
// service keeps in the Redis hash "zerin:tasks" (field = task id).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "bll/ops/items.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"

namespace bll::ops {

// The texts as given ("" when absent). The four flags are strict booleans:
// "1", "t", "T", "TRUE", "true", "True" on, "0", "f", "F", "FALSE", "false",
// "False" off, "" off; any other value is refused with 400/107 quoting it.
struct LiveTasksRequest {
  PageRequest page;
  std::string user;
  std::string op;  // "u" or "d"; needs no "user"
  std::string file;
  std::string active;
  std::string with_extra;
  std::string with_mb;  // checked, no effect
  std::string with_rt;
};

// Steps in order: paging error; "op" (400/107 with the text form of
// "unknown op"); "active"; the task query (500/151); then "with_extra"
// (each lookup that fails leaves that record empty, logged), "with_mb" and
// "with_rt" (a missing or undecodable live record reads 0), each refused
// when malformed even though the tasks were read. REQUIRES:
// uc.stores.live_rates.
Outcome<Page<TaskItem>> ListLiveTasks(const Scope& scope, const UseCases& uc, const LiveTasksRequest& ask);

// The live bit rate of one hash entry's JSON: its member "bitrate" matched
// without regard to case (the transfer core writes "Bitrate"); 0 when
// there is none or it is not an integer.
int64_t LiveBitrate(const nlohmann::json& entry);

}  // namespace bll::ops
