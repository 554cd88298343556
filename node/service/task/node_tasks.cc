// Creating, stopping and counting the node's tasks.
#include "node/service/task/node_tasks.h"

#include <sys/stat.h>

#include "node/service/storage/entry_paths.h"
#include "node/service/storage/storage_url.h"
#include "osvik/utils/log/log.h"

namespace node::service::task {

using platform::Code;
using platform::Status;
using transfer::Outcome;
using transfer::msg::TaskRsp;

namespace {

constexpr int kHoldAttempts = 5;      // ports drawn for one task when another program takes them
constexpr size_t kLibraryText = 256;  // path and file name fields of the library, with the zero

// stat follows links and accepts a directory as well as a file; any failure, a denied search
// permission included, counts as not existing.
bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The library copies the path (and a whole file's name) into fixed fields.
Outcome<> checkLibraryFields(const std::string& path, const transfer::msg::FileInfo& file) {
  // The limit includes the closing zero: 255 characters pass, 256 are refused. The file name is
  // measured only for a whole file.
  if (path.size() >= kLibraryText || (storage::IsWholeFile(file) && file.name.size() >= kLibraryText)) {
    OSVIK_WARNINGF("storage path %q or file name %q too long for the transfer library\n", path, file.name);
    return transfer::ErrInvalidParam;
  }
  return Outcome<>();
}

}  // namespace

// mng_ takes the reporter from deps_, which is declared earlier, because the parameter has been
// moved from. The body overwrites the firewall of both nested options and the log level of the
// task's, so values a caller put there have no effect.
NodeTaskLayer::NodeTaskLayer(NodeTaskDeps deps, NodeTaskOptions options)
    : deps_(std::move(deps)), options_(options), mng_(deps_.reporter, options.state_report_interval) {
  options_.task.firewall = deps_.firewall;
  options_.task.kesto_log_level = options_.kesto_log_level;
  options_.test.firewall = deps_.firewall;
}

// The tasks are told to stop before the join, or it would last until they ended by themselves.
// Speed tests are not in the manager, so the join waits for them to run out.
NodeTaskLayer::~NodeTaskLayer() {
  mng_.StopAll();
  workers_.JoinAll();
}

void NodeTaskLayer::Start() { mng_.Serve(); }

bool NodeTaskLayer::StopAll(std::chrono::steady_clock::time_point deadline) {
  const size_t tasks = mng_.Size();
  if (tasks > 0) {
    OSVIK_INFOF("stop: %d tasks running, their segments reported and the tasks stopped\n", tasks);
    // Reported before the stop, while the segments still count as being served.
    mng_.ReportServing();
  }
  mng_.StopAll();
  // Waits even when the manager held no task, since speed tests run on the same workers. On false
  // the threads keep running, and the destructor still joins them without a limit.
  if (workers_.WaitUntil(deadline)) return true;
  OSVIK_ERRORF("stop: %d tasks or speed tests still running at the deadline\n", workers_.Running());
  return false;
}

bool NodeTaskLayer::holdPort(Task& task, int operation) {
  // A port checked free can be taken by another program before the task's
  // listener binds it: the client is told a port only once the task holds it.
  for (int attempt = 1;; ++attempt) {
    auto port = deps_.ports->FetchPort(ProtocolOfBackend(task.KestoBackend()));
    if (!port.ok()) {
      if (operation == kOpUpload) OSVIK_ERRORF("fetch port failed: %s\n", port.status().message());
      return false;
    }
    OSVIK_DEBUGF(operation == kOpUpload ? "fetch port end\n" : "fetch port ok\n");
    task.SetPort(*port);
    platform::Status held = task.Open();
    if (held.ok()) return true;
    // Only kBusy leads to another draw. Five busy ports in a row give four warnings and then the
    // error.
    if (held.code() != platform::Code::kBusy || attempt >= kHoldAttempts) {
      OSVIK_ERRORF("%s no listener: %s\n", task.String(), held.message());
      return false;
    }
    OSVIK_WARNINGF("%s port taken since its check, drawing another\n", task.String());
  }
}

// The setters come first because holdPort reads the backend to choose the protocol, and Open needs
// the storage path and entry. When AddTask refuses the task, its last reference goes on return and
// its destructor closes the listener.
Outcome<std::shared_ptr<Task>> NodeTaskLayer::newTask(const transfer::msg::BaseTask& base, int operation,
                                                      std::shared_ptr<storage::StorageEntry> entry, std::string path) {
  auto task = std::make_shared<Task>(base, operation, &mng_, options_.task);
  task->SetStoragePath(std::move(path));
  task->SetKestoLogLevel(options_.kesto_log_level);
  task->SetStorageEntry(std::move(entry));
  task->SetMaxBitrate(base.max_bitrate);
  task->SetKestoBackend(base.kesto_backend);
  if (!holdPort(*task, operation)) return transfer::ErrPortAllocationFailed;
  // Registered before the worker starts: Run ends by removing the task from the manager, and a
  // short run could otherwise be removed before it was added and then stay listed.
  if (auto st = mng_.AddTask(task); !st.ok()) {
    OSVIK_ERRORF("%s not started: %s\n", task->String(), st.message());
    return st;
  }
  // The lambda owns a reference, so the task outlives its removal from the manager until Run has
  // returned.
  workers_.Spawn([task] { task->Run(); });
  OSVIK_DEBUGF(operation == kOpUpload ? "new task end\n" : "new task ok\n");
  return task;
}

Outcome<TaskRsp> NodeTaskLayer::CreateUploadTask(const transfer::msg::UploadReq& req) {
  OSVIK_DEBUGF("start find storage entry\n");
  // Checked first because the Task constructor dereferences file.
  if (!req.file) return transfer::ErrInvalidParam;
  auto entry = deps_.storages->ChooseUploadEntry(req);
  if (!entry.ok()) return entry.fault();
  OSVIK_DEBUGF("start find storage entry end\n");
  auto path = (*entry)->PrepareWritePath(*req.file);
  if (!path.ok()) return path.fault();
  OSVIK_DEBUGF("prepare write path end\n");
  if (auto ok = checkLibraryFields(*path, *req.file); !ok.ok()) return ok.fault();

  // The URL the client is told must name this entry and this file's place.
  auto storage_path = (*entry)->BuildStoragePath(*req.file);
  if (!storage_path.ok()) return storage_path.fault();
  const std::string url = storage::FormatStorageURL((*entry)->Type(), deps_.identity->ZoneId(),
                                                    deps_.identity->NodeId(), (*entry)->Name(), *storage_path);
  // A name or path holding characters with a meaning in a URL could parse back differently, and a
  // later download, which finds its entry by this URL, would then miss the file. Such a request is
  // refused before a port is drawn.
  auto parsed = storage::ParseStorageURL(url);
  if (!parsed.ok() || parsed->storage_name != (*entry)->Name() || parsed->file_path != *storage_path) {
    OSVIK_WARNINGF("storage url %q does not name entry %s path %q\n", url, (*entry)->Name(), *storage_path);
    return transfer::ErrInvalidParam;
  }

  auto task = newTask(req, kOpUpload, *entry, *path);
  if (!task.ok()) return task.fault();
  TaskRsp rsp;
  rsp.task_id = req.task_id;
  rsp.port = (*task)->Port();
  rsp.storage_url = url;
  rsp.max_bitrate = req.max_bitrate;
  rsp.kesto_backend = req.kesto_backend;
  return rsp;
}

Outcome<TaskRsp> NodeTaskLayer::CreateDownloadTask(const transfer::msg::DownloadReq& req) {
  OSVIK_DEBUGF("start find storage entry\n");
  if (!req.file) return transfer::ErrInvalidParam;
  auto entry = deps_.storages->FindEntryByUrl(req.file->storage);
  if (!entry.ok()) return entry.status();
  // An ok result can hold a null entry, which must be caught before the calls through it.
  if (!*entry) return transfer::ErrStorageNotFound;
  OSVIK_DEBUGF("start find storage entry end\n");
  auto path = (*entry)->PrepareReadPath(*req.file);
  if (!path.ok()) return path.fault();
  if ((*entry)->Type() != "s3" && !pathExists(*path)) {
    return Status(Code::kNotFound, "path " + *path + " is not existed");
  }
  OSVIK_DEBUGF("prepare read path end\n");
  if (auto ok = checkLibraryFields(*path, *req.file); !ok.ok()) return ok.fault();

  auto task = newTask(req, kOpDownload, *entry, *path);
  if (!task.ok()) return task.fault();
  TaskRsp rsp;
  rsp.task_id = req.task_id;
  rsp.port = (*task)->Port();
  rsp.max_bitrate = req.max_bitrate;
  rsp.kesto_backend = req.kesto_backend;
  return rsp;
}

Outcome<transfer::msg::KestoTestTaskRsp> NodeTaskLayer::CreateKestoTestTask(
    const transfer::msg::KestoTestTaskReq& req) {
  auto test = std::make_shared<KestoTestTask>(req, req.operation, options_.test);
  // Zero leaves the defaults, 8053063680 bytes and 30 seconds; the answer then carries those, not
  // the request's zeros.
  if (req.max_bytes != 0) test->SetMaxBytes(req.max_bytes);
  if (req.max_duration != 0) test->SetMaxDuration(std::chrono::seconds(req.max_duration));
  test->SetKestoLogLevel(options_.kesto_log_level);
  test->SetMaxBitrate(req.max_bitrate);
  test->SetKestoBackend(req.kesto_backend);
  // All setters must be done by now: KestoTestTask has no lock, and from here this thread only
  // reads it.
  workers_.Spawn([test] { test->Run(); });
  OSVIK_DEBUGF("new task end\n");

  transfer::msg::KestoTestTaskRsp rsp;
  rsp.task_id = req.task_id;
  rsp.port = test->Port();
  rsp.max_bitrate = req.max_bitrate;
  rsp.kesto_backend = req.kesto_backend;
  rsp.operation = test->Operation();
  rsp.max_bytes = test->MaxBytes();
  rsp.max_duration = static_cast<uint32_t>(test->MaxDuration().count());
  return rsp;
}

Outcome<> NodeTaskLayer::DeleteFile(const transfer::msg::FileInfo& file) { return deps_.storages->DeleteFile(file); }

// A task between connections has no current record and counts with rate 0: two uploads, one idle
// and one at 8000000, give upload_tasks 2 and rx_bitrate 8000000.
TaskLoad NodeTaskLayer::Load() {
  TaskLoad load;
  mng_.WalkTasks([&](Task& t) {
    const uint64_t rate = [&]() -> uint64_t {
      auto s = t.CurState();
      return s ? s->bitrate : 0;
    }();
    if (t.Operation() == kOpUpload) {
      ++load.upload_tasks;
      load.rx_bitrate += rate;
    } else {
      ++load.download_tasks;
      load.tx_bitrate += rate;
    }
  });
  return load;
}

}  // namespace node::service::task
