// The CorePort whose engine calls all fail with "not available".
#include "transfer/api/unavailable_core.h"

#include "osvik/utils/log/log.h"

namespace transfer::api {

namespace {

// Stands in for the engine behind CorePort so that a program can start and serve without one.
// Calls that return an Outcome fail through this helper, which puts the call's name into a
// kInternal status, as in "transfer core not available: GetFileJob". The calls without a failure
// channel log a warning or error, do nothing, or return an empty list. The class has no fields, so
// calls share no state and need no order.
platform::Status missing(const char* call) {
  return {platform::Code::kInternal, std::string("transfer core not available: ") + call};
}

class UnavailableCore final : public CorePort {
 public:
  // Succeeds although nothing is wired: a failure status here would tell the caller that start-up
  // went wrong, while the later calls report the lack of an engine themselves.
  platform::Status Wire(const ScheduleSettings&) override {
    OSVIK_WARNINGF("transfer core not available: no caches, watchers or schedules\n");
    return platform::Status::Ok();
  }
  void StartSchedulers() override { OSVIK_WARNINGF("transfer core not available: no schedulers run\n"); }
  Outcome<FileJobView> GetFileJob(const std::string&, const std::string&, int) override {
    return missing("GetFileJob");
  }
  Outcome<> CreateFileJob(const std::string&, const std::string&, const std::string&, int) override {
    return missing("CreateFileJob");
  }
  Outcome<> FileJobReset(const std::string&, const std::string&, int) override { return missing("FileJobReset"); }
  Outcome<> FileJobForceFinish(const std::string&, const std::string&, int) override {
    return missing("FileJobForceFinish");
  }
  Outcome<> FileJobUpdateProgress(const std::string&, const std::string&, int,
                                  const std::vector<std::string>&) override {
    return missing("FileJobUpdateProgress");
  }
  // Fails instead of returning a verdict, so a caller cannot take the lack of an engine for an
  // answer about uploads.
  Outcome<BusyVerdict> CountUploadBusy(const std::string&, const std::string&) override {
    return missing("CountUploadBusy");
  }
  Outcome<> CreateTask(const models::Task&) override { return missing("CreateTask"); }
  Outcome<> SaveTaskState(const msg::TaskState&) override { return missing("SaveTaskState"); }
  // Dropped without a log line; the void return leaves the caller no sign that the states were not
  // processed.
  void ProcessTaskStatesAsync(const std::string&) override {}
  // The row is lost, not queued; the log line keeps only its operator_id.
  void LogOperation(models::LogOperation row) override {
    OSVIK_ERRORF("operation log of %s dropped: transfer core not available\n", row.operator_id);
  }
  void NotifyTransferError(const TransferErrorEvent& ev) override {
    OSVIK_ERRORF("transfer error event of %s dropped: transfer core not available\n", ev.package_id);
  }
  Outcome<std::vector<HourFigures>> GetActiveHourTasks(const std::string&) override {
    return missing("GetActiveHourTasks");
  }
  // An empty list looks the same as a package that has no events, since this return type cannot
  // carry a failure.
  std::vector<std::string> GetPackageEvents(const std::string&) override { return {}; }
  Outcome<> SetProjectCache(const msg::Project&) override { return missing("SetProjectCache"); }
  Outcome<> PackageDelete(const std::string&, const std::string&) override { return missing("PackageDelete"); }
};

}  // namespace

std::unique_ptr<CorePort> NewUnavailableCore() { return std::make_unique<UnavailableCore>(); }

}  // namespace transfer::api
