// The run-time record of a file job: its database row, read anew for every
// operation, plus the segment list, the live finished size and the busy
// count, kept as JSON in the Redis hash "zerin:filejobs" (field: job id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "transfer/models/file.h"
#include "transfer/models/file_job.h"

namespace transfer::core {

// Segment states of the run-time record.
inline constexpr int kSegNotStarted = 0;
inline constexpr int kSegTransferring = 1;
inline constexpr int kSegFinished = 2;
inline constexpr int kSegFailed = 3;  // failed or stopped

struct Segment {
  uint64_t size = 0;           // "Size", bytes
  uint64_t finished_size = 0;  // "FinishedSize", bytes done
  int state = kSegNotStarted;  // "State"
};

struct FileJob {
  models::FileJob row;  // not serialised
  // The row as read under the job's lock, for guarded saves. Not serialised.
  models::FileJob read;
  // The file row, once read (not serialised). Absent when never needed or
  // when it cannot be read.
  std::optional<models::File> file;

  std::vector<Segment> segments;  // "Segments": one per segment, in order; empty (null) until built
  uint64_t rt_finished_size = 0;  // "RTFinishedSize": live sum of the finished sizes
  int busy_times = 0;             // "BusyTimes": refused upload requests while running

  uint64_t GetFinishedSize() const { return rt_finished_size; }
  // "<FileJob(<id> <user>-<operation letter>-<file>)>"
  std::string String() const;
};

// {"Segments": [{"Size", "FinishedSize", "State"}...] or null,
//  "RTFinishedSize", "BusyTimes"}
nlohmann::json FileJobRecordJson(const FileJob& j);
// Reads the serialised members of `text` into *j. kInvalid for text that
// is not such JSON.
[[nodiscard]] platform::Status DecodeFileJobRecord(std::string_view text, FileJob* j);

}  // namespace transfer::core
