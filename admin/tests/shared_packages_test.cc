// The package and file handlers both back ends share, once over each
// program as a process on the package world (package_world.h): the
// refusals of the package list, one package, a package's files and one
// file, with their statuses and texts, and the parts a view leaves out.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/back_end.h"
#include "admin/tests/package_world.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using nlohmann::json;
namespace rows = infras::repos::rows;

// The package world with p7, a package of c1 whose sender's user is gone.
class SharedPackagesTest : public BackEndTest {
 protected:
  void SetUp() override {
    BackEndTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = zerin();
    SeedPackageWorld(z);
    rows::Package(z, {.id = "p7", .workspace = "w1", .create_at = 1700000700});
    rows::PackageJob(z, {.id = "j7", .package = "p7", .user = "ugone", .operation = 1});
    StartSignedIn("c1");
  }
};

// Catches: a refusal answered with another status, code or text (or let
// through), a fatal lookup passed over, and a check made in another order.
TEST_P(SharedPackagesTest, RefusalTable) {
  struct Row {
    const char* path;
    int status;
    int64_t code;
    const char* errmsg;
  };
  const char* const bad_paging = "<Error(http:400 code:107 reason:invalid pagination params)>";
  const Row table[] = {
      {"/packages?op=u", 400, 107, "op should be with user id"},
      {"/packages?user=u1&op=x", 400, 107, "unknown op"},
      {"/packages?op=U&user=u1", 400, 107, "unknown op"},
      {"/packages?ws=nowhere", 500, 300, "Workspace not exist"},
      {"/packages?page_no=1", 400, 107, bad_paging},
      {"/packages?page_no=2", 400, 107, bad_paging},
      {"/packages?page_no=0&page_size=2", 400, 107, bad_paging},
      {"/packages?page_no=4611686018427387905&page_size=2", 400, 107, bad_paging},
      {"/packages?page_no=abc&page_size=2", 400, 107,
       "<Error(http:400 code:107 reason:strconv.ParseInt: parsing \"abc\": invalid syntax)>"},
      {"/packages?with_state=1&user=u1", 400, 107, "state should be with userid and operation"},
      {"/packages/nope", 404, 108, "not found"},
      {"/packages/p7?with_sender=1", 500, 151, "not found"},  // the sender's user is gone
      {"/packages/p1?with_state=1&user=u1&op=x", 400, 107, "invalid op"},
      {"/packages/p1?with_state=1&user=u2&op=x", 400, 107, "invalid op"},
      {"/packages/p1?with_state=1&user=u2&op=u", 404, 108, "not found"},
      {"/packages/p2/files?with_sender=1", 500, 100, "not found"},  // no upload job
      {"/files/nope", 404, 108, "not found"},
      {"/files/f1?with_state=1", 400, 107, "state should be with user"},
      {"/files/f1?with_state=1&op=u", 400, 107, "state should be with user"},
      {"/files/f1?with_state=1&user=u1", 400, 107, "state should be with op"},
      {"/files/f1?with_state=1&user=u2&op=u", 404, 108, "not found"},  // no such package job
      {"/files/f3?with_state=1&user=u2&op=u", 404, 108, "not found"},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.path);
    auto a = Send("GET", std::string("/zerin") + r.path);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(Body(a), Err(r.code, r.errmsg));
  }
}

// Catches: a sender made up for a package without an upload job, and the
// list's flag "with_receiver" taken for the view's "with_receivers".
TEST_P(SharedPackagesTest, OnePackageLeavesOutWhatItLacks) {
  auto no_sender = Send("GET", "/zerin/packages/p2?with_sender=1");
  ASSERT_EQ(no_sender.status, 200) << no_sender.body;
  EXPECT_FALSE(Body(no_sender).contains("sender")) << no_sender.body;
  auto singular = Send("GET", "/zerin/packages/p1?with_receiver=1");
  ASSERT_EQ(singular.status, 200) << singular.body;
  EXPECT_FALSE(Body(singular).contains("receivers")) << singular.body;
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, SharedPackagesTest, ::testing::Values(&kPlatformBackEnd, &kCompanyBackEnd),
                         BackEndName);

}  // namespace
}  // namespace admin::testing
