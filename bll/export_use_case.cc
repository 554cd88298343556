// Registration and cancellation of spreadsheet exports.
#include "bll/export_use_case.h"

#include <sys/random.h>

#include <cerrno>
#include <memory>

#include "bll/background_requests.h"
#include "mirel/utils/object_id.h"

namespace bll {

std::string JoinReportPath(const std::string& dir, const std::string& name) {
  // The empty test must come first, since back() is undefined on an empty string. An empty dir
  // gives the bare name rather than one rooted at "/".
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

platform::Result<std::string> RandomPart() {
  unsigned char raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest from raw + got and retries on EINTR. After a first call that gives 10 bytes,
    // the second asks for 6 at offset 10.
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::Status(platform::Code::kInternal, "the random source failed");
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    // High nibble first: the byte 0x3f becomes "3f", and the 16 bytes become 32 digits, leading
    // zeros kept.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

template <class Q>
platform::Result<std::string> ExportUseCase::start(const std::string& dir, const Q& query, int64_t time_offset) const {
  // Both checks that can fail early run before the exporter is made, so their errors leave nothing
  // to undo.
  if (dir.empty()) return platform::Status(platform::Code::kInvalid, "no report directory is configured");
  auto random = RandomPart();
  if (!random.ok()) return random.status();
  auto exporter = std::make_shared<bll::JobsExport<Q>>();
  exporter->state_repo = states_;
  exporter->db = main_;
  exporter->export_task_id = mirel::GetMongoObjectId();
  exporter->filename = JoinReportPath(dir, exporter->export_task_id + "-" + *random + ".xlsx");
  exporter->company_id = query.company_id;
  const std::string id = exporter->export_task_id;
  // Registered before it is queued, because the worker may take the request at once and
  // CancelExport finds a task only through the registry. When the push is refused, the entry is
  // removed again under the same id.
  registry_->Register(exporter);
  if (!queues_->PushExport(JobsExportRequest<Q>{exporter, query, time_offset})) {
    registry_->Remove(id);
    return platform::Status(platform::Code::kInternal, "the export queue is closed");
  }
  return id;
}

platform::Result<std::string> ExportUseCase::ExportPackageJobs(const std::string& dir,
                                                               const domain::repos::PackageJobQuery& query,
                                                               int64_t time_offset) const {
  return start(dir, query, time_offset);
}

platform::Result<std::string> ExportUseCase::ExportFileJobs(const std::string& dir,
                                                            const domain::repos::FileJobQuery& query,
                                                            int64_t time_offset) const {
  return start(dir, query, time_offset);
}

bool ExportUseCase::CancelExport(const std::string& task_id) const { return registry_->Cancel(task_id); }

platform::Result<domain::models::ExportState> ExportUseCase::GetExportState(const std::string& task_id) const {
  return states_->Get(ExportStateKey(task_id));
}

}  // namespace bll
