// The task event hub: how one node report becomes start, running and end
// notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zone/service/task_manage.h"

namespace zone::service {
namespace {

using transfer::msg::TaskState;

class Recorder : public TaskWatcher {
 public:
  explicit Recorder(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void OnTaskEnd(const std::string& node, const TaskState& s) override {
    log_->push_back(name_ + " end " + node + " " + s.task_id);
  }
  void OnTaskStart(const std::string& node, const std::string& task) override {
    log_->push_back(name_ + " start " + node + " " + task);
  }
  void OnTasksRunning(const std::string& node, const std::vector<TaskState>& states) override {
    std::string ids;
    for (const auto& s : states) ids += " " + s.task_id;
    log_->push_back(name_ + " running " + node + ids);
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TaskState state(const std::string& task, const std::string& seg, int st) {
  TaskState s;
  s.task_id = task;
  s.segment_id = seg;
  s.state = st;
  return s;
}

// Catches report order leaking through (an end before the start of another
// task), running states sent one by one, a task-level state 0 taken for a
// start, and watchers called out of their order.
TEST(ZoneTaskManageTest, ReportBecomesOrderedEvents) {
  std::vector<std::string> log;
  TaskManage hub;
  hub.AddWatcher(std::make_shared<Recorder>("map", &log));
  hub.AddWatcher(nullptr);
  hub.AddWatcher(std::make_shared<Recorder>("ex", &log));

  hub.UpdateTasksState("N", {state("T3", "", 2), state("T1", "", 1), state("T1", "T1-1", 1), state("T2", "T2-4", 1),
                             state("T4", "", 0)});
  EXPECT_EQ(log,
            (std::vector<std::string>{"map start N T1", "ex start N T1", "map running N T1 T2", "ex running N T1 T2",
                                      "map end N T3", "ex end N T3", "map end N T4", "ex end N T4"}));
  log.clear();
  hub.UpdateTasksState("N", {});
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace zone::service
