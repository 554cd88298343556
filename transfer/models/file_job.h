// Table `file_job`: one user's progress on one file for one operation, with
// its per-segment states, and every query on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/models/common.h"
#include "transfer/models/file.h"

namespace transfer::models {

// File-job states.
inline constexpr int kFileJobNew = 0;
inline constexpr int kFileJobTransferring = 1;
inline constexpr int kFileJobFinished = 2;
inline constexpr int kFileJobStopped = 3;

// Longest segment-state text the column keeps (a MySQL TEXT).
inline constexpr size_t kMaxSegsStateText = 65535;

struct FileJob {
  std::string id;
  std::string file_id;
  int operation = 0;
  std::string user_id;
  std::string package_id;
  int64_t start_at = 0;
  int64_t finish_at = 0;
  uint64_t finished_size = 0;
  int state = kFileJobNew;
  std::string segs_state_bitmap;  // "" or "0b" and one digit per segment
  int checked = 0;
  int finished_times = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;

  // Decoded segment states (not stored): 1 finished, 0 not. nullopt until
  // loaded or set; the engine's guarded save writes them back into
  // segs_state_bitmap.
  std::optional<std::vector<uint8_t>> segs_state;

  // Decodes segs_state_bitmap into segs_state ("" and "0b" give an empty
  // list). kInvalid "Invalid segments state bitmap string" when it does not
  // start with "0b"; segs_state is then empty.
  [[nodiscard]] platform::Status LoadSegsState();
  // The text of segs_state: unchanged segs_state_bitmap when never loaded,
  // "" for an empty list, else "0b" and '0' + state per segment.
  std::string SegsStateToString() const;
  // Sets state i (from 0) to v, growing the list with zeros as needed.
  void SetSegState(int i, uint8_t v);
};

// A file job and the row of its file, read together.
struct FileJobWithFile {
  FileJob job;
  File file;
};

// ErrNotExist when no job matches.
[[nodiscard]] platform::Result<FileJob> GetFileJob(Executor& db, const std::string& user_id, const std::string& file_id,
                                                   int operation);
[[nodiscard]] platform::Result<std::vector<FileJob>> GetPackageFileJobs(Executor& db, const std::string& package_id,
                                                                        const std::string& user_id, int operation);
[[nodiscard]] platform::Result<int64_t> CountPackageFileJobs(Executor& db, const std::string& package_id,
                                                             const std::string& user_id, int operation);
// Those whose state is not finished (2).
[[nodiscard]] platform::Result<int64_t> CountUnFinishedPackageFileJobs(Executor& db, const std::string& package_id,
                                                                       const std::string& user_id, int operation);
// start_at, finish_at NULL, state 0, finished_size 0, segs_state_bitmap "" on
// every job of the user, package and operation; no other column changes
// (but the row's update_at).
[[nodiscard]] platform::Status ResetFileJobs(Executor& tx, const std::string& user_id, const std::string& package_id,
                                             int operation);
// The same on the one job of the user, file and operation.
[[nodiscard]] platform::Status ResetFileJob(Executor& tx, const std::string& user_id, const std::string& file_id,
                                            int operation);
// The file's upload job (operation 1); ErrNotExist when none.
[[nodiscard]] platform::Result<FileJob> GetUploadFileJob(Executor& db, const std::string& file_id);
[[nodiscard]] platform::Status FileJobsDeleteByPackage(Executor& tx, const std::string& package_id);
// Every job of the package with `operation`, each with its file, in one query.
[[nodiscard]] platform::Result<std::vector<FileJobWithFile>> GetFileJobsWithFile(Executor& db,
                                                                                 const std::string& package_id,
                                                                                 int operation);

}  // namespace transfer::models
