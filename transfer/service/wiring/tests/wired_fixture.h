// The fixture of the wired-core tests: the transfer-core fixture's MariaDB
// database, Redis database and fake management service and zones, plus the
// core of one service instance built by the start-up wiring, with
// transfers driven through its engines, and a capture of ERROR lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/service/core/tests/core_fixture.h"
#include "transfer/service/wiring/core.h"

namespace transfer::wiring::wiring_testing {

// Lines logged at ERROR (or more severe) since the last Clear; installed
// once on the process's logger. Thread-safe.
class ErrorLines {
 public:
  static ErrorLines& Get();
  std::vector<std::string> All() const;
  // The lines containing `text`.
  std::vector<std::string> With(const std::string& text) const;
  void Clear();
  void Add(std::string line);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class WiredTest : public core::core_testing::CoreTest {
 protected:
  static inline const std::string kAlice = Id('a', 2);  // receivers
  static inline const std::string kBob = Id('a', 3);

  void SetUp() override;
  void TearDown() override;
  // The core's options: management calls on, schedule timers off (tests
  // run the checks), lock timings of the tests.
  virtual CoreOptions Options();
  Schedules TestSchedules() const;

  Core& wired() { return *wired_; }
  // Scripts the fake: users, the project, the zone, "/pkg_events",
  // "/keepalive" and the zone's stop and deletion routes (again after a
  // Reset).
  void ScriptFakes();
  // Builds another core over the same servers (after the first is gone).
  void Rewire(CoreOptions options, Schedules schedules);

  // "name-<id>" is every user's name; the project is "Project One" made by
  // kUploader.
  static std::string UserName(const std::string& id) { return "name-" + id; }

  // A package of kProject by kUploader with one file per size (100-byte
  // segments), stored on kZone, and these receivers.
  std::string CreatePackage(const std::vector<uint64_t>& sizes, const std::vector<std::string>& receivers,
                            const std::string& title = "package", int64_t expires_after_download = 0);
  // The file job of (user, file, op) when missing, and a new task of it.
  std::string StartTask(const std::string& user, const models::File& f, int op);
  void PostReports(const std::string& task_id, const std::vector<msg::TaskState>& reports);
  // The whole file in one task started at t0 and ended at t0 + 10 (node
  // time); a download is confirmed. Returns the task id.
  std::string Transfer(const std::string& user, const models::File& f, int op, int64_t t0 = 1700000000);

  int64_t Count(const std::string& sql_where, const std::string& param);
  // Bodies of the requests to the management service's path, in order.
  std::vector<std::string> Bodies(const std::string& method, const std::string& path);

 private:
  std::unique_ptr<Core> wired_;
};

}  // namespace transfer::wiring::wiring_testing
