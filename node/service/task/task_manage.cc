// The task manager.
#include "node/service/task/task_manage.h"

#include "osvik/utils/log/log.h"

namespace node::service::task {

using platform::Code;
using platform::Status;

// Two locks split the state: mu_ guards the task map, serve_mu_ the reporter thread's handle and
// stop flag. Each round of that thread copies the current states out under mu_ and calls the
// reporter with neither lock held, so a slow send does not hold up AddTask or StopTask.
TaskManage::TaskManage(StateReporter reporter, std::chrono::milliseconds state_report_interval)
    : reporter_(std::move(reporter)), interval_(state_report_interval) {}

TaskManage::~TaskManage() {
  std::thread t;
  {
    platform::MutexLock lk(serve_mu_);
    stop_ = true;
    serve_cv_.notify_all();
    // The handle is moved out and joined after the unlock, since the thread needs serve_mu_ to
    // leave its wait; joining under the lock would deadlock.
    t = std::move(serve_thread_);
  }
  if (t.joinable()) t.join();
}

Status TaskManage::AddTask(std::shared_ptr<Task> task) {
  if (!task) return Status(Code::kInvalid, "no task");
  platform::MutexLock lk(mu_);
  auto [it, added] = tasks_.emplace(task->Id(), task);
  if (!added) return Status(Code::kConflict, "task " + task->Id() + " already exists");
  return Status::Ok();
}

void TaskManage::DelTask(const std::string& task_id, const Task* task) {
  platform::MutexLock lk(mu_);
  auto it = tasks_.find(task_id);
  // The pointer check protects a successor: if A was removed and B took its id, a late DelTask for
  // A leaves B in place.
  if (it != tasks_.end() && it->second.get() == task) tasks_.erase(it);
}

transfer::Outcome<> TaskManage::StopTask(const std::string& task_id) {
  platform::MutexLock lk(mu_);
  auto it = tasks_.find(task_id);
  if (it != tasks_.end()) {
    OSVIK_INFOF("%s stop requested\n", it->second->String());
    it->second->Stop();
  }
  return transfer::Outcome<>();
}

void TaskManage::StopAll() {
  platform::MutexLock lk(mu_);
  for (auto& [id, t] : tasks_) t->Stop();
}

void TaskManage::WalkTasks(const std::function<void(Task&)>& fn) {
  if (!fn) return;
  platform::MutexLock lk(mu_);
  for (auto& [id, t] : tasks_) fn(*t);
}

size_t TaskManage::Size() const {
  platform::MutexLock lk(mu_);
  return tasks_.size();
}

transfer::Outcome<> TaskManage::Report(const std::vector<transfer::msg::TaskState>& states) {
  if (states.empty()) return transfer::Outcome<>();
  if (!reporter_) return Status(Code::kInternal, "no reporter");
  auto r = reporter_(states);
  if (!r.ok()) OSVIK_ERRORF("report states: %s\n", r.fault().ToString());
  return r;
}

void TaskManage::ReportServing() {
  std::vector<transfer::msg::TaskState> batch;
  {
    platform::MutexLock lk(mu_);
    for (auto& [id, t] : tasks_) {
      if (auto s = t->CurState()) batch.push_back(std::move(*s));
    }
  }
  (void)Report(batch);
}

void TaskManage::Serve() {
  platform::MutexLock lk(serve_mu_);
  // stop_ is never cleared, so no thread starts once destruction has begun.
  if (serve_thread_.joinable() || stop_) return;
  serve_thread_ = std::thread([this] {
    platform::MutexLock g(serve_mu_);
    while (!stop_) {
      // Returns true on a stop and false on a timeout, so the first report comes one full interval
      // after Serve.
      if (serve_cv_.wait_for(g.native(), interval_, [this]() REQUIRES(serve_mu_) { return stop_; })) break;
      g.unlock();
      ReportServing();
      g.lock();
    }
  });
}

}  // namespace node::service::task
