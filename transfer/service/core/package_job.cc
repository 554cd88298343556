// PackageJob record: text form, progress sum and JSON.
#include "transfer/service/core/package_job.h"

#include <nlohmann/json.hpp>

#include "transfer/msg/settings.h"
#include "transfer/service/core/operation.h"

namespace transfer::core {

// Gives a package job its text form and progress total, and converts its progress to and from a
// JSON record. The record holds just the finished size of each file job, keyed by id. A null
// FileJobs stands for a map that is not set, an empty object for an empty map, and decoding keeps
// the two apart.
bool PackageJob::IsUpload() const { return row.operation == kOperationUpload; }

uint64_t PackageJob::FinishedSize() const {
  uint64_t sum = 0;
  if (file_jobs) {
    for (const auto& [id, f] : *file_jobs) sum += f.finished_size;
  }
  return sum;
}

std::string PackageJob::String() const {
  return "<PackageJob(" + row.id + " " + row.user_id + "-" + OperationString(row.operation) + "-" + row.package_id +
         ")>";
}

nlohmann::json PackageJobRecordJson(const PackageJob& j) {
  nlohmann::json out;
  if (!j.file_jobs) {
    out["FileJobs"] = nullptr;
    return out;
  }
  auto& files = out["FileJobs"] = nlohmann::json::object();
  for (const auto& [id, f] : *j.file_jobs) files[id] = {{"FinishedSize", f.finished_size}};
  return out;
}

platform::Status DecodePackageJobRecord(std::string_view text, PackageJob* j) {
  try {
    auto v = nlohmann::json::parse(text);
    if (!v.is_object()) return {platform::Code::kInvalid, "package job record: not a JSON object"};
    // Text that does not parse to an object leaves the old map untouched; errors after this point
    // can leave it unset or partly filled.
    j->file_jobs.reset();
    auto it = v.find("FileJobs");
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_object()) return {platform::Code::kInvalid, "package job record: FileJobs is not an object"};
    auto& files = j->file_jobs.emplace();
    for (const auto& [id, f] : it->items()) files[id].finished_size = f.value("FinishedSize", uint64_t{0});
    return {};
  } catch (const nlohmann::json::exception& e) {
    return {platform::Code::kInvalid, std::string("package job record: ") + e.what()};
  }
}

}  // namespace transfer::core
