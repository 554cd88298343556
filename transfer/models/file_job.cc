// Queries on the file_job table and the segment-state text.
#include "transfer/models/file_job.h"

#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"

namespace transfer::models {
namespace {

// Builds the queries on file_job and converts per-segment states between their text column and a
// list in memory. The usual path is LoadSegsState, then SetSegState, then SegsStateToString for
// the text to store; none of the three touches the database. The package-wide reads and the
// package-wide reset start from the selection made here, so they agree on which jobs belong to a
// user, package and operation.
platform::db::Query<FileJob> jobsOf(const std::string& package_id, const std::string& user_id, int operation) {
  return FileJobTable().Find().Eq("package_id", package_id).Eq("user_id", user_id).Eq("operation", operation);
}

// The five columns a reset clears, on the jobs `q` selects.
platform::Status reset(Executor& tx, platform::db::Query<FileJob> q) {
  // The Set calls only collect columns; nothing is written until Update runs on the rows `q`
  // selects.
  q.Set("start_at", platform::db::kNull)
      .Set("finish_at", platform::db::kNull)
      .Set("state", kFileJobNew)
      .Set("finished_size", 0)
      .Set("segs_state_bitmap", "");
  return Done(q.Update(tx));
}

}  // namespace

platform::Status FileJob::LoadSegsState() {
  // States set earlier are dropped, and the list exists on every return, even kInvalid.
  // SegsStateToString then gives "" and no longer the stored text.
  segs_state.emplace();
  if (segs_state_bitmap.empty()) return platform::Status::Ok();
  if (segs_state_bitmap.size() < 2 || segs_state_bitmap.compare(0, 2, "0b") != 0) {
    return {platform::Code::kInvalid, "Invalid segments state bitmap string"};
  }
  segs_state->reserve(segs_state_bitmap.size() - 2);
  for (size_t i = 2; i < segs_state_bitmap.size(); ++i) {
    // The character at index i belongs to segment i - 2, so "0b101" becomes {1, 0, 1}.
    segs_state->push_back(static_cast<uint8_t>(segs_state_bitmap[i] - '0'));
  }
  return platform::Status::Ok();
}

std::string FileJob::SegsStateToString() const {
  // A job whose states were never loaded keeps its stored text, so writing the result back loses
  // nothing.
  if (!segs_state) return segs_state_bitmap;
  if (segs_state->empty()) return "";
  std::string s = "0b";
  s.reserve(2 + segs_state->size());
  // Reverses LoadSegsState, one character per segment: {1, 0, 1} gives "0b101". A state must be 0
  // to 9 to come out as a digit.
  for (uint8_t v : *segs_state) s.push_back(static_cast<char>('0' + v));
  return s;
}

void FileJob::SetSegState(int i, uint8_t v) {
  if (i < 0) return;
  // Without a prior LoadSegsState the list starts empty and ignores segs_state_bitmap, so load
  // first when the stored states must survive.
  if (!segs_state) segs_state.emplace();
  // With two states held, setting segment 4 grows the list to five, and segments 2 and 3 read as
  // not finished.
  if (segs_state->size() < static_cast<size_t>(i) + 1) segs_state->resize(static_cast<size_t>(i) + 1, 0);
  (*segs_state)[static_cast<size_t>(i)] = v;
}

platform::Result<FileJob> GetFileJob(Executor& db, const std::string& user_id, const std::string& file_id,
                                     int operation) {
  return OneOrNotExist(
      FileJobTable().Find().Eq("user_id", user_id).Eq("file_id", file_id).Eq("operation", operation).One(db));
}

platform::Result<std::vector<FileJob>> GetPackageFileJobs(Executor& db, const std::string& package_id,
                                                          const std::string& user_id, int operation) {
  return jobsOf(package_id, user_id, operation).All(db);
}

platform::Result<int64_t> CountPackageFileJobs(Executor& db, const std::string& package_id, const std::string& user_id,
                                               int operation) {
  return jobsOf(package_id, user_id, operation).Count(db);
}

platform::Result<int64_t> CountUnFinishedPackageFileJobs(Executor& db, const std::string& package_id,
                                                         const std::string& user_id, int operation) {
  // New, transferring and stopped jobs all count here.
  return jobsOf(package_id, user_id, operation).Where("`file_job`.`state` <> ?", kFileJobFinished).Count(db);
}

platform::Status ResetFileJobs(Executor& tx, const std::string& user_id, const std::string& package_id, int operation) {
  return reset(tx, jobsOf(package_id, user_id, operation));
}

platform::Status ResetFileJob(Executor& tx, const std::string& user_id, const std::string& file_id, int operation) {
  return reset(tx, FileJobTable().Find().Eq("user_id", user_id).Eq("file_id", file_id).Eq("operation", operation));
}

// The user is not part of the condition, so the upload job is found whoever owns it.
platform::Result<FileJob> GetUploadFileJob(Executor& db, const std::string& file_id) {
  return OneOrNotExist(FileJobTable().Find().Eq("file_id", file_id).Eq("operation", 1).One(db));
}

platform::Status FileJobsDeleteByPackage(Executor& tx, const std::string& package_id) {
  return Done(FileJobTable().Find().Eq("package_id", package_id).Delete(tx));
}

platform::Result<std::vector<FileJobWithFile>> GetFileJobsWithFile(Executor& db, const std::string& package_id,
                                                                   int operation) {
  const auto& jobs = FileJobTable();
  const auto& files = FileTable();
  // The job columns must come before the file columns, because the rows are decoded by position
  // below. The inner join leaves out a job whose file row no longer exists.
  auto rows = db.Query("SELECT " + jobs.schema().select_list() + ", " + files.schema().select_list() +
                           " FROM `file_job` INNER JOIN `file` ON `file_job`.`file_id` = `file`.`id`"
                           " WHERE `file_job`.`package_id` = ? AND `file_job`.`operation` = ?",
                       package_id, operation);
  if (!rows.ok()) return rows.status();
  std::vector<FileJobWithFile> out(rows->size());
  // Index of the first file column: were there 14 job columns, they would fill 0 to 13 and the
  // file would start at 14.
  const size_t file_first = jobs.schema().columns().size();
  for (size_t i = 0; i < rows->size(); ++i) {
    auto row = (*rows)[i];
    // One row that fails to decode ends the call with its status; no partial list is returned.
    if (auto s = jobs.FromRow(row, 0, rows->utc(), &out[i].job); !s.ok()) return s;
    if (auto s = files.FromRow(row, file_first, rows->utc(), &out[i].file); !s.ok()) return s;
  }
  return out;
}

}  // namespace transfer::models
