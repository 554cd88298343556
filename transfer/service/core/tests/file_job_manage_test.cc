// The file-job engine driven through task reports on real MariaDB and
// Redis: the states and segment texts of an upload, finished segments that
// never go back, the busy rule, download confirmations, empty files, resets.
#include <gtest/gtest.h>

#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using ::testing::ElementsAre;

const std::string kReceiver = CoreTest::Id('d', 1);

class CoreFileJobTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    pkg_ = MakePackage({300}, {kReceiver});
    file_ = Files(pkg_).at(0);
  }
  // State and segment text of the job row.
  std::pair<int, std::string> job(const std::string& user, int op) {
    auto r = FileJobRow(user, file_.id, op);
    return {r.state, r.segs_state_bitmap};
  }
  std::vector<int> segStates(const std::string& user, int op) {
    auto j = core().file_jobs.GetFileJob(user, file_.id, op);
    EXPECT_TRUE(j.ok());
    std::vector<int> out;
    if (j.ok()) {
      for (const auto& s : j->segments) out.push_back(s.state);
    }
    return out;
  }
  std::string seg(int i) { return Unpacker().GenerateSegmentId(file_.id, i); }

  std::string pkg_;
  models::File file_;
};

// Catches wrong intermediate states (a finished segment must give 3 until
// the last one), segment texts that lose a finished segment, a finished
// segment reopened by a late running report, and a failed report with all
// bytes not counted as finished.
TEST_F(CoreFileJobTest, ThreeSegmentUploadWalksTheStates) {
  using P = std::pair<int, std::string>;
  std::string t = StartTransfer(kUploader, file_, kOperationUpload);
  Post(t, {TaskReport(t, 1, 1700000000)});
  EXPECT_EQ(job(kUploader, 1), P(1, ""));
  Post(t, {SegReport(t, file_, 0, 1, 50)});
  EXPECT_EQ(job(kUploader, 1), P(1, ""));
  Post(t, {SegReport(t, file_, 0, 2, 100)});
  EXPECT_EQ(job(kUploader, 1), P(3, "0b1"));
  Post(t, {SegReport(t, file_, 1, 1, 30)});
  EXPECT_EQ(job(kUploader, 1), P(1, "0b1"));
  Post(t, {SegReport(t, file_, 0, 1, 10)});  // late: segment 0 already finished
  EXPECT_EQ(job(kUploader, 1), P(1, "0b1"));
  EXPECT_THAT(segStates(kUploader, 1), ElementsAre(2, 1, 0));
  auto j = core().file_jobs.GetFileJob(kUploader, file_.id, 1);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j->segments[0].finished_size, 100u);
  EXPECT_EQ(j->GetFinishedSize(), 130u);

  Post(t, {SegReport(t, file_, 1, 2, 100), SegReport(t, file_, 2, 3, 100)});  // failed, but every byte is in
  models::FileJob row = FileJobRow(kUploader, file_.id, 1);
  EXPECT_EQ(row.state, models::kFileJobFinished);
  EXPECT_EQ(row.segs_state_bitmap, "0b111");
  EXPECT_EQ(row.finished_times, 1);
  EXPECT_EQ(row.finished_size, 300u);
  EXPECT_NE(row.finish_at, 0);
  EXPECT_THAT(core().log.With("file."),
              ElementsAre("file.start " + kUploader + " 1 1 ", "file.running " + kUploader + " 1 1 ",
                          "file.running " + kUploader + " 1 3 0b1", "file.running " + kUploader + " 1 1 0b1",
                          "file.running " + kUploader + " 1 1 0b1", "file.running " + kUploader + " 1 3 0b11",
                          "file.finish " + kUploader + " 1 2 0b111"));
  // A finished job takes no more segment reports.
  Post(t, {SegReport(t, file_, 1, 1, 5)});
  EXPECT_EQ(core().log.With("file.").size(), 7u);
}

// Catches a busy count that refuses for ever, lets the second request
// through, or is not reset when a request goes ahead.
TEST_F(CoreFileJobTest, BusyRuleRefusesTwiceThenLetsTheThirdThrough) {
  auto idle = core().file_jobs.CountUploadBusy(kUploader, file_.id);
  EXPECT_TRUE(models::IsNotExist(idle.status())) << "no upload job yet";
  std::string t = StartTransfer(kUploader, file_, kOperationUpload);
  idle = core().file_jobs.CountUploadBusy(kUploader, file_.id);
  ASSERT_TRUE(idle.ok());
  EXPECT_FALSE(idle->refuse) << "a job that is not transferring is not busy";
  Post(t, {TaskReport(t, 1, 1700000000)});
  std::vector<std::tuple<bool, bool, int>> got;
  for (int i = 0; i < 4; ++i) {
    auto v = core().file_jobs.CountUploadBusy(kUploader, file_.id);
    ASSERT_TRUE(v.ok()) << v.status().ToString();
    got.emplace_back(v->refuse, v->stop_running, v->busy_times);
  }
  using V = std::tuple<bool, bool, int>;
  EXPECT_THAT(got, ElementsAre(V(true, false, 1), V(true, false, 2), V(false, true, 0), V(true, false, 1)));
}

// Catches a download finished by the node's reports alone, and a partial
// confirmation that leaves unconfirmed segments counted as finished.
TEST_F(CoreFileJobTest, DownloadFinishesOnlyWhenEverySegmentIsConfirmed) {
  std::string t = StartTransfer(kReceiver, file_, kOperationDownload);
  Post(t, {TaskReport(t, 1, 1700000000), SegReport(t, file_, 0, 2, 100), SegReport(t, file_, 1, 2, 100),
           SegReport(t, file_, 2, 2, 100)});
  EXPECT_EQ(job(kReceiver, 2), std::make_pair(3, std::string("0b111")));
  EXPECT_TRUE(core().log.With("file.finish").empty());

  CORE_ASSERT_OK(core().file_jobs.FileJobUpdateProgress(kReceiver, file_.id, 2, {seg(1)}));
  EXPECT_EQ(job(kReceiver, 2), std::make_pair(3, std::string("0b01")));
  EXPECT_THAT(segStates(kReceiver, 2), ElementsAre(0, 2, 0));
  auto j = core().file_jobs.GetFileJob(kReceiver, file_.id, 2);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j->GetFinishedSize(), 100u);

  CORE_ASSERT_OK(core().file_jobs.FileJobUpdateProgress(
      kReceiver, file_.id, 2, {file_.id + "-0", seg(0), "bad", seg(1), file_.id + "-4", seg(2)}));
  EXPECT_EQ(job(kReceiver, 2), std::make_pair(2, std::string("0b111")));
  EXPECT_EQ(core().log.With("file.finish").size(), 1u);

  // Confirmations never touch an upload job.
  StartTransfer(kUploader, file_, kOperationUpload);
  auto before = job(kUploader, 1);
  CORE_ASSERT_OK(core().file_jobs.FileJobUpdateProgress(kUploader, file_.id, 1, {seg(0)}));
  EXPECT_EQ(job(kUploader, 1), before);
}

// Catches a force-finish that leaves segments open or is not announced.
TEST_F(CoreFileJobTest, ForceFinishConfirmsEverySegment) {
  StartTransfer(kReceiver, file_, kOperationDownload);
  CORE_ASSERT_OK(core().file_jobs.FileJobForceFinish(kReceiver, file_.id, kOperationDownload));
  EXPECT_EQ(job(kReceiver, 2), std::make_pair(2, std::string("0b111")));
  EXPECT_EQ(core().log.With("file.finish").size(), 1u);
}

// Catches an empty file's upload job that never finishes (no segment report
// ever comes), and one finished by a failed task.
TEST_F(CoreFileJobTest, EmptyFileFinishesWhenItsUploadTaskSucceeds) {
  std::string pkg = MakePackage({0, 0}, {});
  auto files = Files(pkg);
  ASSERT_EQ(files.size(), 2u);
  std::string ok_task = StartTransfer(kUploader, files[0], kOperationUpload);
  Post(ok_task, {TaskReport(ok_task, 1, 1700000000), TaskReport(ok_task, 2, 1700000001)});
  EXPECT_EQ(TaskRow(ok_task).state, models::kTaskCreated) << "no traffic: the task ends in state 0";
  EXPECT_EQ(FileJobRow(kUploader, files[0].id, 1).state, models::kFileJobFinished);
  std::string failed = StartTransfer(kUploader, files[1], kOperationUpload);
  Post(failed, {TaskReport(failed, 1, 1700000000), TaskReport(failed, 3, 1700000001)});
  EXPECT_EQ(FileJobRow(kUploader, files[1].id, 1).state, models::kFileJobTransferring);
}

// Catches a reset that keeps progress in the row or in the cached record.
TEST_F(CoreFileJobTest, ResetStartsTheJobOver) {
  std::string t = StartTransfer(kUploader, file_, kOperationUpload);
  Post(t, {TaskReport(t, 1, 1700000000), SegReport(t, file_, 0, 2, 100)});
  CORE_ASSERT_OK(core().file_jobs.FileJobReset(kUploader, file_.id, kOperationUpload));
  models::FileJob row = FileJobRow(kUploader, file_.id, 1);
  EXPECT_EQ(row.state, models::kFileJobNew);
  EXPECT_EQ(row.segs_state_bitmap, "");
  EXPECT_EQ(row.start_at, 0);
  EXPECT_THAT(segStates(kUploader, 1), ElementsAre(0, 0, 0));
  EXPECT_EQ(core().log.With("file.reset").size(), 1u);
}

// Catches segment states cut or lost by the guarded save, and a text too
// long for its column written anyway (or the row's text changed).
TEST_F(OneFileTest, SegmentStatesOfManySegmentsSurviveTheGuardedSave) {
  models::FileJob j;
  j.user_id = kUploader;
  j.file_id = file_.id;
  j.package_id = pkg_;
  j.operation = kOperationUpload;
  CORE_ASSERT_OK(core().file_jobs.CreateFileJob(j));
  models::FileJob row = FileJobRow(kUploader, file_.id, kOperationUpload), read = row;
  for (int i = 0; i < 300; ++i) row.SetSegState(i, i % 3 == 0 ? 1 : 0);
  CORE_ASSERT_OK(SaveFileJobRow(db(), row, read, row.update_at + 1));
  models::FileJob got = FileJobRow(kUploader, file_.id, kOperationUpload);
  CORE_ASSERT_OK(got.LoadSegsState());
  ASSERT_EQ(got.segs_state->size(), 300u);
  EXPECT_EQ((*got.segs_state)[297], 1);
  EXPECT_EQ((*got.segs_state)[299], 0);

  row.segs_state->assign(models::kMaxSegsStateText, 1);
  auto s = SaveFileJobRow(db(), row, read, row.update_at + 1);
  EXPECT_EQ(s.code(), platform::Code::kInvalid) << s.ToString();
  EXPECT_EQ(FileJobRow(kUploader, file_.id, kOperationUpload).segs_state_bitmap.size(), 302u);
}

}  // namespace
}  // namespace transfer::core::core_testing
