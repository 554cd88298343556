// What every table function of the transfer models shares: the executor they
// run on (the pool, or the caller's transaction), the not-exist error and the
// present time.
#pragma once

#include <cstdint>
#include <ctime>

#include "osvik/utils/db/model.h"
#include "platform/base/result.h"
#include "platform/db/db.h"
#include "transfer/msg/pagination.h"

namespace transfer::models {

using platform::db::Executor;

// Single-row reads fail with this when no row matches: the model error
// "model not existed" (code kNotFound).
inline platform::Status ErrNotExist() { return osvik::db::ErrModelNotExist(); }
inline bool IsNotExist(const platform::Status& s) { return osvik::db::IsModelNotExist(s); }

// Unix seconds now; the default of every `now` argument.
inline int64_t NowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace transfer::models
