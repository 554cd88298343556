// The file-job update steps: one segment from a report, the job state from
// its segments, a client's confirmation, and the reload after a reset.
#include <vector>

#include "osvik/utils/log/log.h"
#include "transfer/models/unpack.h"
#include "transfer/service/core/file_job_manage.h"
#include "transfer/service/core/operation.h"

namespace transfer::core {

// Folds segment reports and client confirmations into a job held in memory, then derives the job's
// total and state from all its segments. The report path returns what changed and leaves saving to
// its caller; the confirmation path saves the row and then the cache itself. The reload rebuilds
// the job from its stored row. Nothing here takes a lock, so the caller must hold the job's lock
// throughout.
FileJobManage::Changed FileJobManage::updateSegState(FileJob& job, int index, const msg::TaskState& report) {
  Changed c;
  if (index < 0 || static_cast<size_t>(index) >= job.segments.size()) return c;
  Segment& seg = job.segments[static_cast<size_t>(index)];
  int s = report.state;
  // A failed segment that received all its bytes counts as finished.
  if (s == kSegFailed && seg.size == report.accu_bytes) s = kSegFinished;
  if (s == kSegFinished) {
    seg.finished_size = seg.size;
    job.row.SetSegState(index, 1);
    c.row = c.record = true;
  } else {
    // Returning here also skips updateState, so a late report cannot move the job's state either.
    if (seg.state == kSegFinished) return c;  // a finished segment never goes back
    if (seg.finished_size != report.accu_bytes) {
      seg.finished_size = report.accu_bytes;
      c.record = true;
    }
  }
  if (seg.state != s) c.record = true;
  seg.state = s;
  Changed u = updateState(job, s, /*force=*/false);
  c.row = c.row || u.row;
  c.record = c.record || u.record;
  return c;
}

FileJobManage::Changed FileJobManage::updateState(FileJob& job, int candidate, bool force) {
  Changed c;
  const int64_t now = deps_.clock.Now();
  if (job.row.start_at == 0) {
    job.row.start_at = now;
    c.row = true;
  }
  uint64_t sum = 0;
  int unfinished = 0;
  for (const auto& s : job.segments) {
    sum += s.finished_size;
    if (s.state != kSegFinished) ++unfinished;
  }
  c.record = sum != job.rt_finished_size;
  job.rt_finished_size = sum;
  // One finished segment does not finish the job: with sizes 100 and 50 and only the first done,
  // sum is 100, unfinished is 1 and the job becomes stopped.
  int state = candidate == kSegFinished ? models::kFileJobStopped : candidate;
  // Also holds for a job without segments. An unforced download keeps the state derived above, so
  // it finishes only through a forced call such as updateProgress.
  if (unfinished == 0) {
    if (job.row.operation == kOperationUpload || force) {
      state = models::kFileJobFinished;
    } else {
      OSVIK_INFOF("%s download in server side is finished\n", job.String());
    }
  }
  // The row takes the total only at a stop or finish; byte progress in between changes just the
  // record and needs no row save.
  if ((state == models::kFileJobFinished || state == models::kFileJobStopped) && job.row.finished_size != sum) {
    job.row.finished_size = sum;
    c.row = true;
  }
  OSVIK_DEBUGF("%s state from %d to %d\n", job.String(), job.row.state, state);
  if (state != job.row.state) {
    job.row.state = state;
    c.row = true;
    // Reached only on a change of state, so a repeated finish neither raises the count nor moves
    // finish_at.
    if (state == models::kFileJobFinished) {
      ++job.row.finished_times;
      job.row.finish_at = now;
    }
  }
  return c;
}

platform::Status FileJobManage::updateProgress(FileJob& job, const std::vector<std::string>& seg_ids) {
  if (job.row.operation == kOperationUpload) return {};
  // An empty list would otherwise unmark every finished segment. A job without segments goes on,
  // since the forced update below can finish it.
  if (!job.segments.empty() && seg_ids.empty()) return {};
  const size_t n = job.segments.size();
  std::vector<bool> listed(n, false);
  for (const auto& id : seg_ids) {
    auto index = models::DefaultUnpacker().SegmentIndex(id);
    // Unreadable or out-of-range ids are skipped without failing the call; duplicates just set the
    // same flag again.
    if (!index.ok() || *index < 0 || static_cast<size_t>(*index) >= n) continue;
    listed[static_cast<size_t>(*index)] = true;
  }
  // The confirmation is the complete set of finished segments: one that is
  // not in it is not finished, whatever the node reported.
  job.row.segs_state.emplace();
  bool marked = false, unmarked = false;
  for (size_t i = 0; i < n; ++i) {
    Segment& seg = job.segments[i];
    if (listed[i]) {
      seg.state = kSegFinished;
      seg.finished_size = seg.size;
      job.row.SetSegState(static_cast<int>(i), 1);
      marked = true;
    } else if (seg.state == kSegFinished) {
      seg.state = kSegNotStarted;
      seg.finished_size = 0;
      unmarked = true;
    }
  }
  Changed u = updateState(job, kSegFinished, /*force=*/true);
  if (marked || unmarked || u.row) {
    OSVIK_DEBUGF("%s confirmed: state %d, segments %s\n", job.String(), job.row.state, job.row.SegsStateToString());
    // The row goes first: if its save fails, the cache keeps the earlier record.
    if (auto st = saveRow(job); !st.ok()) return st;
  }
  if (marked || unmarked || u.record) putCache(job);
  return {};
}

platform::Status FileJobManage::reload(FileJob& job) {
  auto row = models::GetFileJob(*deps_.db, job.row.user_id, job.row.file_id, job.row.operation);
  if (!row.ok()) return row.status();
  job.row = *row;  // segment states not decoded: every segment starts at 0
  // The next guarded save compares against this copy, so it must match the row just read.
  job.read = *row;
  job.rt_finished_size = 0;
  job.segments.clear();
  loadSegs(job);
  putCache(job);
  return {};
}

}  // namespace transfer::core
