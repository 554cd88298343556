// Upload tasks into a mounted-bucket entry through the real transfer
// library: finished segments are copied from the cache into the bucket
// before their end report, and a failed copy fails the segment.
#include <sys/stat.h>

#include "node/service/storage/paths.h"
#include "node/service/storage/s3_entry.h"
#include "task_fixture.h"

namespace nodetest {
namespace {

using node::service::storage::ReverseString;
using node::service::task::kStateFailed;
using node::service::task::kStateFinished;
using transfer::msg::FileInfo;
using transfer::msg::TaskState;

class TaskBucketTest : public TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    node::service::storage::StorageContext ctx;
    ctx.tables = tables_.tables();
    ctx.spawn = InlineSpawner();
    auto e = node::service::storage::S3Entry::New("bucket1", dir_.File("mnt"), dir_.File("cache"), ctx);
    ASSERT_TRUE(e.ok()) << Describe(e);
    bucket_ = *e;
    storages_.AddEntry(bucket_);
  }
  // Uploads every segment of the file into the bucket entry; the task's
  // states once it has ended.
  std::vector<TaskState> upload(const std::string& task_id, const FileInfo& file) {
    auto req = UploadReq(task_id, file);
    req.storage_name = "bucket1";
    auto rsp = layer_->CreateUploadTask(req);
    EXPECT_TRUE(rsp.ok()) << Describe(rsp);
    if (!rsp.ok()) return {};
    EXPECT_EQ(rsp->storage_url, std::string("s3://") + kZoneId + "/" + kNodeId + "/bucket1/" +
                                    ReverseString(file.package_id) + "/" + file.id);
    const uint16_t port = ListeningPort(*rsp);
    for (int i = 0; i < file.num_segs; ++i) {
      const std::string id = SegmentIds(file)[i];
      EXPECT_TRUE(WritePattern(client_.File(id), SegmentBytes(file, i), kSeed, SegmentOffset(file, i)));
      EXPECT_EQ(KestoPut({0, port, client_.path(), id}).result, 0) << id;
    }
    EXPECT_TRUE(WaitTaskEnd(task_id).has_value());
    return AcceptedOf(task_id);
  }
  std::string bucketDir(const FileInfo& f) const { return dir_.File("mnt/" + ReverseString(f.package_id)); }

  std::shared_ptr<node::service::storage::S3Entry> bucket_;
};

// Catches: segments left in the cache (or their cache rows), a task that
// ends before its copies are done, and bytes changed on the way.
TEST_F(TaskBucketTest, FinishedSegmentsMoveIntoTheBucket) {
  const FileInfo file = ThreeSegmentFile(0);
  const auto states = upload("t-s3", file);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().state, kStateFinished);
  int finished = 0;
  for (const auto& s : states) finished += !s.IsTaskReport() && s.state == kStateFinished;
  EXPECT_EQ(finished, 3);
  for (int i = 0; i < file.num_segs; ++i) {
    const std::string id = SegmentIds(file)[i];
    EXPECT_TRUE(ReadAll(bucketDir(file) + "/" + file.id + "/" + id) == ReadAll(client_.File(id))) << id;
    EXPECT_FALSE(Exists(dir_.File("cache/" + id))) << id;
  }
  auto used = bucket_->CacheUsed();
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(*used, 0u);
}

// The package's bucket directory is a plain file, so the copy fails: the
// segment's end report says failed, the task ends failed, and the segment
// stays in the cache. Catches: a failed copy reported as a finished
// segment.
TEST_F(TaskBucketTest, FailedCopyFailsTheSegment) {
  const FileInfo file = OneSegmentFile(kSeg);
  ASSERT_EQ(::mkdir(dir_.File("mnt").c_str(), 0700) == 0 || errno == EEXIST, true);
  dir_.Write("mnt/" + ReverseString(file.package_id), "not a directory");
  const auto states = upload("t-s3-fail", file);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].segment_id, SegmentIds(file)[0]);
  EXPECT_EQ(states[1].state, kStateFailed);
  EXPECT_EQ(states[2].state, kStateFailed);
  EXPECT_TRUE(Exists(dir_.File("cache/" + SegmentIds(file)[0])));
}

}  // namespace
}  // namespace nodetest
