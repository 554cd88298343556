// FileJobManage: the cache, locked work on one job, the engine's entry
// points and its task-watcher side. The update steps are in
// file_job_update.cc.
#include "transfer/service/core/file_job_manage.h"

#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirel/utils/object_id.h"
#include "osvik/utils/cache/redis_map.h"
#include "osvik/utils/log/log.h"
#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"
#include "transfer/models/unpack.h"
#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/with_lock.h"

namespace transfer::core {
namespace {

// What loadRecord and SaveCache return until CreateFileJobCache has succeeded, so the cache has to
// be created before any job is worked on.
platform::Status noCache() { return {platform::Code::kInternal, "file job cache not created"}; }

// A missing row is not logged: a task may report for a job that no longer exists, and that is no
// failure of the engine.
void logFailure(const char* what, const platform::Status& s) {
  if (!s.ok() && !models::IsNotExist(s)) OSVIK_ERRORF("%s: %s\n", what, s.message());
}

}  // namespace

// locks_ is built from the member deps_, since the parameter has been moved from by then. This
// needs deps_ to be declared before locks_ in the class.
FileJobManage::FileJobManage(CoreDeps deps) : deps_(std::move(deps)), locks_(deps_.Locks()) {}

std::string FileJobManage::LockKey(const std::string& job_id) { return "zerin:filejob:" + job_id + ":lock"; }

platform::Status FileJobManage::CreateFileJobCache(int n) {
  cache_ = osvik::cache::LRUCache::New2(osvik::cache::RedisMap::New(deps_.redis, kFileJobsHash), n,
                                        std::chrono::seconds(3600), std::chrono::seconds(600));
  if (!cache_) return {platform::Code::kInternal, "CreateFileJobCache failed"};
  return {};
}

void FileJobManage::AddWatcher(FileJobWatcher* w) { hub_.Add(w, /*unique=*/false); }

platform::Status FileJobManage::CreateFileJob(models::FileJob& row) {
  // An id chosen by the caller is kept, but the state is overwritten whatever the caller put
  // there.
  if (row.id.empty()) row.id = mirel::GetMongoObjectId();
  row.state = models::kFileJobNew;
  return models::FileJobTable().Insert(*deps_.db, row);
}

// Joins the two halves of a job: the row given by the caller and the record from the cache. A
// missing record is no error, as it is rebuilt from the row and the file; a record that cannot be
// decoded is.
platform::Result<FileJob> FileJobManage::loadRecord(const models::FileJob& row) {
  if (!cache_) return noCache();
  FileJob j;
  if (auto v = cache_->Get(row.id)) {
    if (auto s = DecodeFileJobRecord(*v, &j); !s.ok()) return s;
  }
  j.row = row;
  // The untouched copy must be taken before anything changes j.row, because saveRow hands it to
  // the guarded save as the state this holder started from.
  j.read = row;
  (void)j.row.LoadSegsState();  // a bad text leaves no states
  // Without a cached record the live size starts from the size last saved in the row.
  if (j.rt_finished_size == 0) j.rt_finished_size = j.row.finished_size;
  // Freshly built segments are cached at once. A file without segments, or one that cannot be
  // read, leaves the list empty, so the next load tries again.
  if (j.segments.empty()) {
    loadSegs(j);
    putCache(j);
  }
  return j;
}

void FileJobManage::loadSegs(FileJob& job) {
  const models::File* f = File(job);
  if (f == nullptr) return;
  job.segments.clear();
  // A negative num_segs counts as 0; cast to size_t directly it would ask for an enormous
  // reservation.
  job.segments.reserve(static_cast<size_t>(std::max(f->num_segs, 0)));
  for (int i = 0; i < f->num_segs; ++i) {
    Segment s;
    s.size = f->SegmentSize(i);
    // States may be absent or fewer than the segments, and whatever they do not cover is not
    // started. With three segments and states {1, 0}, segment 0 is finished at its full size, and
    // 1 and 2 begin at 0 bytes.
    if (job.row.segs_state && static_cast<size_t>(i) < job.row.segs_state->size() &&
        (*job.row.segs_state)[static_cast<size_t>(i)] == 1) {
      s.finished_size = s.size;
      s.state = kSegFinished;
    }
    job.segments.push_back(s);
  }
}

// Reads the file row once per FileJob and keeps it there; the pointer is good as long as that job
// and its `file` member are left alone. A failed read is not remembered, so the next call asks the
// database again.
const models::File* FileJobManage::File(FileJob& job) {
  if (!job.file) {
    auto f = models::GetFile(*deps_.db, job.row.file_id);
    if (!f.ok()) return nullptr;
    job.file = std::move(*f);
  }
  return &*job.file;
}

platform::Status FileJobManage::SaveCache(const FileJob& job) {
  if (!cache_) return noCache();
  return cache_->Put(job.row.id, FileJobRecordJson(job));
}

// For callers whose work stands even when the record cannot be written. Where the record is the
// only place a change is kept, SaveCache is used and its failure returned.
void FileJobManage::putCache(const FileJob& job) {
  if (auto s = SaveCache(job); !s.ok()) OSVIK_ERRORF("%s cache: %s\n", job.String(), s.message());
}

// The task handlers return on a failure here before they cache or announce anything, so neither
// the record nor a watcher gets ahead of the row.
platform::Status FileJobManage::saveRow(FileJob& job) {
  auto s = SaveFileJobRow(*deps_.db, job.row, job.read, deps_.clock.Now());
  if (IsStaleRow(s)) {
    OSVIK_ERRORF("%s: %s; this holder's lock has expired, its changes are dropped\n", job.String(), s.message());
  } else if (!s.ok()) {
    OSVIK_ERRORF("save %s: %s; the change is neither cached nor announced\n", job.String(), s.message());
  }
  return s;
}

// The way changes to a job are made: find the id, take the job's lock, read the row and record
// anew, run `work`. What `work` changes in its FileJob is gone afterwards unless it saves it, and
// announcements wait until the lock is released.
platform::Status FileJobManage::safeDo(const std::string& user_id, const std::string& file_id, int operation,
                                       const std::function<platform::Status(FileJob&)>& work) {
  // Only names the lock; the work gets the row read under it.
  const std::string key = IdCache::Key(user_id, file_id, operation);
  // Remembering the id spares a query per call. That is enough to name the lock, as nothing else
  // of the row found here is used.
  std::optional<std::string> id = ids_.Find(key);
  if (!id) {
    auto named = models::GetFileJob(*deps_.db, user_id, file_id, operation);
    if (!named.ok()) return named.status();
    id = named->id;
    ids_.Put(key, *id);
  }
  return WithLock(locks_, LockKey(*id), [&]() -> platform::Status {
    auto row = models::OneOrNotExist(models::FileJobTable().Get(*deps_.db, *id));
    if (!row.ok()) {
      // The remembered id may belong to a deleted row. Forgetting it lets the next call look the
      // job up by user, file and operation again and find a successor.
      ids_.Forget(key);
      return row.status();
    }
    auto job = loadRecord(*row);
    if (!job.ok()) return job.status();
    return work(*job);
  });
}

// Takes no lock, so the result is a snapshot that may be outdated when it is returned. Changes
// belong in safeDo.
platform::Result<FileJob> FileJobManage::GetFileJob(const std::string& user_id, const std::string& file_id,
                                                    int operation) {
  auto row = models::GetFileJob(*deps_.db, user_id, file_id, operation);
  if (!row.ok()) return row.status();
  return loadRecord(*row);
}

platform::Result<FileJob> FileJobManage::GetUploadFileJob(const std::string& file_id) {
  auto row = models::GetUploadFileJob(*deps_.db, file_id);
  if (!row.ok()) return row.status();
  return loadRecord(*row);
}

// Finishes a job by passing the ids of all its segments to updateProgress, as if each had been
// confirmed.
platform::Status FileJobManage::FileJobForceFinish(const std::string& user_id, const std::string& file_id,
                                                   int operation) {
  std::optional<FileJob> finished;
  auto s = safeDo(user_id, file_id, operation, [&](FileJob& job) -> platform::Status {
    std::vector<std::string> ids;
    ids.reserve(job.segments.size());
    for (size_t i = 0; i < job.segments.size(); ++i) {
      ids.push_back(models::DefaultUnpacker().GenerateSegmentId(job.row.file_id, static_cast<int>(i)));
    }
    const bool was_finished = job.row.state == models::kFileJobFinished;
    if (auto st = updateProgress(job, ids); !st.ok()) return st;
    // Copied only when this call made the job finished, so forcing a finished job again announces
    // nothing.
    if (!was_finished && job.row.state == models::kFileJobFinished) finished = job;
    return {};
  });
  if (!s.ok()) return s;
  if (finished) {
    OSVIK_INFOF("%s force finish ok\n", finished->String());
    notifyFinish(*finished);
  }
  return {};
}

platform::Status FileJobManage::FileJobUpdateProgress(const std::string& user_id, const std::string& file_id,
                                                      int operation, const std::vector<std::string>& seg_ids) {
  // Segments named by a caller count for downloads only; an upload is answered with OK and left as
  // it is.
  if (operation == kOperationUpload) return {};
  std::optional<FileJob> after;
  bool was_finished = false;
  auto s = safeDo(user_id, file_id, operation, [&](FileJob& job) -> platform::Status {
    was_finished = job.row.state == models::kFileJobFinished;
    if (auto st = updateProgress(job, seg_ids); !st.ok()) return st;
    after = job;
    return {};
  });
  if (!s.ok()) return s;
  // `after` is set here, since the work fills it just before its only successful return. A job
  // still in the new state is not announced at all.
  if (after->row.state == models::kFileJobFinished) {
    // A finish is announced (and logged) when the job becomes finished,
    // not at each confirmation of a finished job.
    if (!was_finished) notifyFinish(*after);
  } else if (after->row.state != models::kFileJobNew) {
    notifyRunning(*after);
  }
  return {};
}

platform::Status FileJobManage::FileJobReset(const std::string& user_id, const std::string& file_id, int operation) {
  std::optional<FileJob> after;
  auto s = safeDo(user_id, file_id, operation, [&](FileJob& job) -> platform::Status {
    // The reset is written directly to the database, so the FileJob in hand is out of date until
    // it is reloaded, still under the same lock.
    if (auto st = models::ResetFileJob(*deps_.db, user_id, file_id, operation); !st.ok()) return st;
    (void)reload(job);  // the row is reset; a failed reload leaves the old record
    after = job;
    return {};
  });
  if (!s.ok()) return s;
  notifyReset(*after);
  return {};
}

platform::Result<FileJobManage::UploadBusy> FileJobManage::CountUploadBusy(const std::string& user_id,
                                                                           const std::string& file_id) {
  UploadBusy v;
  auto s = safeDo(user_id, file_id, kOperationUpload, [&](FileJob& job) -> platform::Status {
    if (job.row.state == models::kFileJobTransferring) {
      // Refuses until the count reaches kUploadBusyLimit, then asks for the running task to be
      // stopped and starts counting afresh. Were the limit 3, the first two calls would be refused
      // with counts 1 and 2, and the third would set stop_running and leave the count at 0.
      ++job.busy_times;
      v.refuse = job.busy_times < kUploadBusyLimit;
      v.stop_running = !v.refuse;
      if (!v.refuse) job.busy_times = 0;
    } else if (job.busy_times == 0) {
      return {};
    } else {
      job.busy_times = 0;
    }
    v.busy_times = job.busy_times;
    // The busy count lives only in the record, not in the row, so a failed write loses it and is
    // returned.
    return SaveCache(job);
  });
  if (!s.ok()) return s;
  return v;
}

platform::Status FileJobManage::ClearFileJobsCache(const std::vector<std::string>& job_ids) {
  // HDEL without a field is an error in Redis, so an empty list ends here.
  if (job_ids.empty()) return {};
  OSVIK_INFOF("clear filejob cache: %+v\n", job_ids);
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) {
    OSVIK_ERRORF("clear filejob cache: %s\n", pool.status().message());
    return pool.status();
  }
  platform::redis::Args args{"HDEL", kFileJobsHash};
  args.insert(args.end(), job_ids.begin(), job_ids.end());
  auto r = pool->Command(args);
  if (!r.ok()) {
    OSVIK_ERRORF("clear filejob cache: %s\n", r.status().message());
    return r.status();
  }
  return {};
}

bool FileJobManage::worthRetry(const platform::Status& s) {
  // A job without a row never takes the report; a stale holder's report
  // was taken by the holder that replaced it.
  return !s.ok() && !models::IsNotExist(s) && !IsStaleRow(s);
}

void FileJobManage::forTask(TaskEvent event, const Task& task, std::vector<msg::TaskState> reports) {
  // Indexed by the value of the event, so the texts must stay in the order of TaskEvent.
  static const char* const kWhat[] = {"file job start", "file job progress", "empty file job finish"};
  const char* what = kWhat[static_cast<int>(event)];
  const std::string key = IdCache::Key(task.row.user_id, task.row.file_id, task.row.operation);
  // While an earlier report of this job waits for its retry, later ones
  // queue behind it, so the job takes them in order.
  if (!retries_.Busy(key)) {
    // The first attempt runs on the caller's thread; only a failure that another attempt could
    // mend goes on to the queue.
    auto s = applyTask(event, task, reports);
    logFailure(what, s);
    if (!worthRetry(s)) return;
  }
  Task copy = task;
  copy.stage_bitrates.reset();  // the file job reads the row only
  // Returning true ends the retries, either because the reports were taken or because trying again
  // is pointless. The captures own their data, as the function runs after this call has returned.
  // Each attempt goes through safeDo again and so sees the row as it is then.
  retries_.Post(
      key,
      [this, event, what, copy = std::move(copy), reports = std::move(reports)] {
        auto s = applyTask(event, copy, reports);
        if (!worthRetry(s)) return true;
        logFailure(what, s);
        return false;
      },
      kRetryAttempts, kRetryPause, /*merge=*/false);
}

platform::Status FileJobManage::applyTask(TaskEvent event, const Task& task,
                                          const std::vector<msg::TaskState>& reports) {
  switch (event) {
    case TaskEvent::kStart: return taskStart(task);
    case TaskEvent::kRunning: return taskRunning(task, reports);
    case TaskEvent::kEnd: return taskEnd(task);
  }
  return {};
}

void FileJobManage::OnTaskStart(const Task& task) { forTask(TaskEvent::kStart, task, {}); }
void FileJobManage::OnTaskRunning(const Task& task, const msg::TaskState& report) {
  forTask(TaskEvent::kRunning, task, {report});
}
void FileJobManage::OnTaskRunningBatch(const std::vector<TaskRunning>& batch) {
  if (batch.empty()) return;
  std::vector<msg::TaskState> reports;
  reports.reserve(batch.size());
  for (const TaskRunning& r : batch) reports.push_back(r.report);
  // The job is named by the task's row, the same for every report.
  forTask(TaskEvent::kRunning, batch.back().task, std::move(reports));
}
void FileJobManage::OnTaskEnd(const Task& task) {
  // Only an empty file's upload job has no segment report to finish it.
  const bool succeeded = task.end_report_state == models::kTaskEnded || task.row.state == models::kTaskEnded;
  // Other ends are dropped before any database access. Whether the file really is empty is checked
  // in taskEnd.
  if (task.row.operation != kOperationUpload || !succeeded) return;
  forTask(TaskEvent::kEnd, task, {});
}

void FileJobManage::Stop() { retries_.Stop(); }

platform::Status FileJobManage::taskStart(const Task& task) {
  std::optional<FileJob> started;
  auto s = safeDo(task.row.user_id, task.row.file_id, task.row.operation, [&](FileJob& job) -> platform::Status {
    // Only the first running task moves a new job on. Later tasks, and a repeat of the same event,
    // find another state and succeed without a change or an announcement.
    if (job.row.state != models::kFileJobNew || task.row.state != models::kTaskRunning) return {};
    job.row.start_at = task.row.start_at;
    job.row.state = models::kFileJobTransferring;
    // No record is written, because the start time and state are in the row, which the record does
    // not hold.
    if (auto st = saveRow(job); !st.ok()) return st;
    started = job;
    return {};
  });
  if (started) {
    OSVIK_INFOF("%s start\n", started->String());
    notifyStart(*started);
  }
  return s;
}

platform::Status FileJobManage::taskRunning(const Task& task, const std::vector<msg::TaskState>& reports) {
  // A snapshot per report lets watchers see every step although the row is saved once. If the
  // second of three reports finishes the job, the third is skipped and two snapshots remain.
  std::vector<FileJob> after;  // the job after each report it took, announced in order
  auto s = safeDo(task.row.user_id, task.row.file_id, task.row.operation, [&](FileJob& job) -> platform::Status {
    Changed c;
    for (const msg::TaskState& report : reports) {
      if (job.row.state == models::kFileJobFinished) {
        OSVIK_WARNINGF("%s is finished already\n", job.String());
        continue;
      }
      auto index = models::DefaultUnpacker().SegmentIndex(report.segment_id);
      // An unreadable segment id costs only its own report; the rest of the batch still counts.
      if (!index.ok()) continue;
      const Changed u = updateSegState(job, *index, report);
      c.row = c.row || u.row;
      c.record = c.record || u.record;
      after.push_back(job);
    }
    if (after.empty()) return {};
    // One save and one record for the whole batch, before any announcement.
    if (c.row) {
      if (auto st = saveRow(job); !st.ok()) {
        // Without this the loop below would announce progress that was never saved.
        after.clear();
        return st;
      }
      // The snapshots were taken before the save, so they are given the row's new update time and
      // the new base for guarded saves.
      for (FileJob& j : after) {
        j.row.update_at = job.row.update_at;
        j.read = job.read;
      }
    }
    if (c.record) putCache(job);
    return {};
  });
  // Consecutive progress goes out as one batch, a finish on its own.
  size_t from = 0;
  // Runs one step past the end so that trailing progress is flushed too. For running, running,
  // finished, i = 2 sends the first two as a batch and then the finish, leaving `from` at 3; at i
  // = 3 nothing is left to send.
  for (size_t i = 0; i <= after.size(); ++i) {
    const bool finish = i < after.size() && after[i].row.state == models::kFileJobFinished;
    if (i < after.size() && !finish) continue;
    if (i > from) {
      // Moving is fine, as the snapshots before i are not used again; the finished one at i is not
      // part of the range.
      std::vector<FileJob> running(std::make_move_iterator(after.begin() + static_cast<std::ptrdiff_t>(from)),
                                   std::make_move_iterator(after.begin() + static_cast<std::ptrdiff_t>(i)));
      hub_.Notify(running.front().row.package_id, [&](FileJobWatcher& w) { w.OnFileJobRunningBatch(running); });
    }
    if (finish) {
      OSVIK_INFOF("%s finish\n", after[i].String());
      notifyFinish(after[i]);
    }
    from = i + 1;
  }
  return s;
}

platform::Status FileJobManage::taskEnd(const Task& task) {
  auto file = models::GetFile(*deps_.db, task.row.file_id);
  if (!file.ok()) return file.status();
  // A file with segments is finished by its segment reports in taskRunning, not by the end of a
  // task.
  if (file->num_segs != 0) return {};
  std::optional<FileJob> finished;
  auto s = safeDo(task.row.user_id, task.row.file_id, task.row.operation, [&](FileJob& job) -> platform::Status {
    if (job.row.state == models::kFileJobFinished || !job.segments.empty()) return {};
    Changed c = updateState(job, models::kFileJobFinished, /*force=*/true);
    // The row goes first: if its save fails, the record is not written and no finish is announced.
    if (c.row) {
      if (auto st = saveRow(job); !st.ok()) return st;
    }
    putCache(job);
    if (job.row.state == models::kFileJobFinished) finished = job;
    return {};
  });
  if (finished) {
    OSVIK_INFOF("%s finish\n", finished->String());
    notifyFinish(*finished);
  }
  return s;
}

void FileJobManage::NotifyDelete(const FileJob& job, const models::File& file) {
  hub_.Notify(job.row.package_id, [&](FileJobWatcher& w) { w.OnFileDeleted(job, file); });
}
// Like the other notify methods below, called with a copy made under the job's lock but after
// safeDo has released it, so a watcher may work on the same job without waiting for this call.
void FileJobManage::notifyStart(const FileJob& j) {
  hub_.Notify(j.row.package_id, [&](FileJobWatcher& w) { w.OnFileJobStart(j); });
}
void FileJobManage::notifyRunning(const FileJob& j) {
  hub_.Notify(j.row.package_id, [&](FileJobWatcher& w) { w.OnFileJobRunning(j); });
}
void FileJobManage::notifyFinish(const FileJob& j) {
  hub_.Notify(j.row.package_id, [&](FileJobWatcher& w) { w.OnFileJobFinish(j); });
}
void FileJobManage::notifyReset(const FileJob& j) {
  hub_.Notify(j.row.package_id, [&](FileJobWatcher& w) { w.OnFileJobReset(j); });
}

}  // namespace transfer::core
