// The run-time record of a package job: its database row, read anew for
// every operation, the package row (read once when needed) and each file's
// finished bytes, kept as JSON in the Redis hash "zerin:package_jobs"
// (field: job id). Every member can be rebuilt from the file-job rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"

namespace transfer::core {

struct FileJobLite {
  uint64_t finished_size = 0;  // "FinishedSize": bytes of the file finished for this user and operation
};

struct PackageJob {
  models::PackageJob row;  // not serialised
  // The row as read under the job's lock, for guarded saves. Not serialised.
  models::PackageJob read;
  // The package row (soft-deleted included) once read; not serialised.
  std::optional<models::Package> package;

  // "FileJobs": file id -> progress; null when never filled.
  std::optional<std::map<std::string, FileJobLite>> file_jobs;

  bool IsUpload() const;
  // Sum of the files' finished sizes, for progress displays.
  uint64_t FinishedSize() const;
  // "<PackageJob(<id> <user>-<operation letter>-<package>)>"
  std::string String() const;
};

// {"FileJobs": {"<file id>": {"FinishedSize": n}, ...} or null}
nlohmann::json PackageJobRecordJson(const PackageJob& j);
// Reads "FileJobs" of `text` into *j. kInvalid for text that is not such JSON.
[[nodiscard]] platform::Status DecodePackageJobRecord(std::string_view text, PackageJob* j);

}  // namespace transfer::core
