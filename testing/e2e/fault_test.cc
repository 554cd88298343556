// Faults on the main road with nothing lost: a node killed (kill -9) in the
// middle of an upload and started again; the sender asks again, sends what
// is still pending, and the recipient gets the file byte for byte.
#include <gtest/gtest.h>

#include <atomic>

#include "node/tests/kesto_client.h"
#include "testing/e2e/e2e_harness.h"
#include "transfer/models/tables.h"

namespace e2e {
namespace {

constexpr char kPackage[] = "5e00000000000000000000f1";
constexpr char kFile[] = "5d00000000000000000000f1";
constexpr uint64_t kSeg = 2 << 20;
constexpr uint64_t kSize = 8 * kSeg;

// Catches: segments stored before the node died lost or counted twice, a
// second upload request that resends finished segments or is refused for
// the dead node's task, a restarted node that does not serve the file again.
TEST_F(MainRoadTest, NodeKilledMidUploadRestartsAndTheUploadCompletes) {
  StartAll();
  ASSERT_FALSE(HasFatalFailure()) << Logs();
  const auto shape = SeedPackage(kPackage, kFile, kSize, kSeg, {kRecipientA});
  const std::string src = work().File("payload.bin");
  ASSERT_TRUE(nodetest::WritePattern(src, kSize, 7));

  // The first attempt: the node dies once three segments are in.
  auto session = SessionOf(kUploader);
  std::atomic<bool> killed{false};
  session.progress = [&](uint64_t done, uint64_t) {
    if (!killed && done >= 3 * kSeg) {
      killed = true;
      KillNode();
    }
  };
  platform::Result<zclient::Figures> first = platform::Status(platform::Code::kIo, "not tried");
  ASSERT_TRUE(WaitFor([&] {
    first = zclient::Upload(session, shape, src);
    return first.ok() || killed;
  }, 20)) << Logs();
  ASSERT_TRUE(killed.load());
  EXPECT_FALSE(first.ok()) << "an upload to a dead node reported success";

  RestartNode();
  ASSERT_FALSE(HasFatalFailure()) << Logs();
  platform::Result<zclient::Figures> second = platform::Status(platform::Code::kIo, "not tried");
  ASSERT_TRUE(WaitFor([&] {
    second = zclient::Upload(SessionOf(kUploader), shape, src);
    return second.ok();
  }, 60)) << second.status().ToString() << "\n" << Logs();
  EXPECT_LT(second->bytes, kSize) << "finished segments were sent again";

  auto& d = db();
  ASSERT_TRUE(WaitFor([&] {
    auto r = d.Query("SELECT `state` FROM `file_job` WHERE `operation` = 1 AND `file_id` = ?", std::string(kFile));
    return r.ok() && !r->empty() && (*r)[0].Int64(size_t{0}) == transfer::models::kFileJobFinished;
  }, 30)) << Logs();

  const std::string out = work().File("got.bin");
  auto down = zclient::Download(SessionOf(kRecipientA), shape, out);
  ASSERT_TRUE(down.ok()) << down.status().ToString() << "\n" << Logs();
  EXPECT_TRUE(nodetest::ReadAll(out) == nodetest::ReadAll(src)) << "the recipient got other bytes";
}

}  // namespace
}  // namespace e2e
