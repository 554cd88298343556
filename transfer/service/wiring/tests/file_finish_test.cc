// A download's file job finished by the client's confirmations and forced
// finishes, each repeated: the finish is announced, and logged, once.
#include "transfer/service/core/operation.h"
#include "transfer/service/wiring/tests/wired_fixture.h"

namespace transfer::wiring::wiring_testing {
namespace {

using core::kOperationDownload;

class FileFinishTest : public WiredTest {};

// Catches a finished file logged again on every repeated confirmation: the
// engine announced "finished" whenever the job was in state 2, not when it
// became 2, and the file log writer added a row each time.
TEST_F(FileFinishTest, RepeatedFinishesLogOneRowPerJob) {
  struct Case {
    const char* what;
    bool confirm_first, confirm_second;  // else forced (a download request without segments)
  };
  const Case cases[] = {
      {"forced twice", false, false},
      {"all segments confirmed twice", true, true},
      {"confirmed, then forced", true, false},
  };
  const std::string pkg = CreatePackage({250, 250, 250}, {kAlice});
  const std::vector<models::File> files = Files(pkg);
  ASSERT_EQ(files.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const models::File& f = files[i];
    StartTask(kAlice, f, kOperationDownload);
    std::vector<std::string> all;
    for (int s = 0; s < f.num_segs; ++s) all.push_back(Unpacker().GenerateSegmentId(f.id, s));
    for (bool confirm : {c.confirm_first, c.confirm_second}) {
      if (confirm) {
        CORE_ASSERT_OK(wired().file_jobs().FileJobUpdateProgress(kAlice, f.id, kOperationDownload, all));
      } else {
        CORE_ASSERT_OK(wired().file_jobs().FileJobForceFinish(kAlice, f.id, kOperationDownload));
      }
    }
    wired().WaitIdle();
    EXPECT_EQ(FileJobRow(kAlice, f.id, kOperationDownload).state, models::kFileJobFinished);
    EXPECT_EQ(FileJobRow(kAlice, f.id, kOperationDownload).finished_times, 1);
    EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_file WHERE file_id = ? AND operation = 2", f.id), 1);
  }
}

}  // namespace
}  // namespace transfer::wiring::wiring_testing
