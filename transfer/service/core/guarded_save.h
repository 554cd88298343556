// Conditional row saves of the engines. Each engine works on a row it read
// under the row's Redis lock; a holder that was paused past the lock's
// expiry must not overwrite what the next holder wrote meanwhile. So every
// save names, besides the id, the columns as they were read, and matches no
// row once anyone else wrote it.
//
// Task and file-job rows are written only by their engines under their
// locks, and every write sets update_at to the current second, so state and
// update_at identify a version: a later holder takes the lock at least one
// lock expiry (>= 1 s) after the earlier read, and its write carries a later
// second. Package-job rows also get is_read marks from the API without the
// lock, so their saves compare the columns the engine owns instead.
#pragma once

#include <cstdint>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "transfer/models/file_job.h"
#include "transfer/models/package_job.h"
#include "transfer/models/task.h"

namespace transfer::core {

// True for the failure of a save whose row changed (or vanished) since it
// was read: kConflict "stale row: ...".
bool IsStaleRow(const platform::Status& s);

// Writes state, start_at, finish_at, total_bytes, total_traffic,
// avg/min/max_bitrate and update_at = now of `row`, when the stored row
// still has read's state and update_at. On success row.update_at = now and
// read = row; on any failure both stay as they were.
[[nodiscard]] platform::Status SaveTaskRow(platform::db::Executor& db, models::Task& row, models::Task& read,
                                           int64_t now);

// Writes state, start_at, finish_at, finished_size, finished_times, the
// segment-state text (encoded from segs_state) and update_at = now, when
// the stored row still has read's state and update_at. kInvalid (nothing
// written) when the text does not fit its column. Success as SaveTaskRow.
[[nodiscard]] platform::Status SaveFileJobRow(platform::db::Executor& db, models::FileJob& row, models::FileJob& read,
                                              int64_t now);

// Writes state, start_at, finish_at, finished_times, finish_all_at and
// update_at = now, when the stored row still has read's values of the first
// five. is_read is never written here. Success as SaveTaskRow.
[[nodiscard]] platform::Status SavePackageJobRow(platform::db::Executor& db, models::PackageJob& row,
                                                 models::PackageJob& read, int64_t now);

}  // namespace transfer::core
