// The wired core going away while work it started after an answer (a
// project's package deletions) still runs.
#include <chrono>
#include <thread>

#include "transfer/service/wiring/tests/wired_fixture.h"

namespace transfer::wiring::wiring_testing {
namespace {

class ShutdownTest : public WiredTest {
 protected:
  int64_t live(const std::vector<std::string>& ids) {
    int64_t n = 0;
    for (const auto& id : ids) n += PackageRow(id).is_deleted ? 0 : 1;
    return n;
  }
};

// Catches batch deletions on a thread nobody owns (they used the service's
// objects after these were destroyed, and the packages not yet reached were
// left live): the core finishes them before it goes.
TEST_F(ShutdownTest, CoreFinishesBatchDeletionsBeforeItGoes) {
  fake().AnswerWith("DELETE", "/zone/api/v1/files", [](const testing_util::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return testing_util::FakeReply{200, {}, "{}"};
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) ids.push_back(CreatePackage({10}, {}, "p" + std::to_string(i)));
  wired().package_delete().DeleteAllAsync(ids, kUploader, 4);
  Rewire(Options(), TestSchedules());  // the first core goes at once
  EXPECT_EQ(live(ids), 0);
  EXPECT_EQ(fake().RequestsTo("DELETE", "/zone/api/v1/files").size(), ids.size());
}

}  // namespace
}  // namespace transfer::wiring::wiring_testing
