// The error value and answer writer: what a client sees of an error is
// {"errno","errmsg"} with the error's status, never the status in the body.
#include <gtest/gtest.h>

#include <set>

#include "transfer/msg/common_rsp.h"
#include "transfer/msg/json_codec.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/pagination.h"
#include "transfer/msg/response.h"

namespace transfer {
namespace {

// Checks how errors are serialised, compared, decoded from a peer and written as HTTP answers. An
// Outcome's fault holds either a table Error or a local platform::Status, and AsError turns the
// local kind into an Error that can be answered. CommonRsp then carries an error or a JSON body to
// WriteResponse. Texts are compared byte for byte, so changing an entry's reason or code breaks
// these tests.
TEST(Error, SerialisesAsErrnoAndErrmsgOnly) {
  EXPECT_EQ(msg::Encode(ErrResourceNotFound), R"({"errmsg":"resouece not found","errno":108})");
  EXPECT_EQ(ErrResourceNotFound.ToString(), "<Error(http:404 code:108 reason:resouece not found)>");
}

// Codes are how peers and callers tell errors apart: two entries sharing one
// would make Is() confuse them.
TEST(Error, TableCodesAreUnique) {
  // The list is kept by hand, so a new table entry is checked only once it is added here.
  const Error* table[] = {&ErrUnauthorized,
                          &ErrNotAllowed,
                          &ErrInvalidParam,
                          &ErrResourceNotFound,
                          &ErrLessDownloadFlowQuota,
                          &ErrLessStorageQuota,
                          &ErrUploadBusy,
                          &ErrAppIsNotActived,
                          &ErrInternalServiceAccessFailed,
                          &ErrNodeAccessFailed,
                          &ErrNodeNotFound,
                          &ErrZoneAccessFailed,
                          &ErrDBFailed,
                          &ErrStorageNotFound,
                          &ErrNoStorage,
                          &ErrPortAllocationFailed,
                          &ErrComponyNotExist,
                          &ErrComponyStorageQuotaInsufficient,
                          &ErrCompanyExpired,
                          &ErrPackageBeingTransferredIsNotAllowDelete,
                          &ErrWorkspaceNotExist,
                          &ErrUsersDoNotBelongInThisWorkspace};
  std::set<int> codes;
  for (const Error* e : table) {
    // insert reports false in second when the code is already present, so the message names the
    // later of the two clashing entries.
    EXPECT_TRUE(codes.insert(e->code).second) << e->ToString();
    EXPECT_NE(e->code, kAdHocErrorCode);
  }
}

TEST(Error, DecodedFromPeerKeepsStatusCodeAndReason) {
  // The body has no status, so 401 can only come from the first argument.
  auto e = msg::DecodeError(401, R"({"errno":101,"errmsg":"unauthorized"})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e, ErrUnauthorized);
  // A body that is not JSON gives a failed result, not an invented Error.
  auto html = msg::DecodeError(502, "<html>bad gateway</html>");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.status().code(), platform::Code::kInvalid);
}

TEST(Outcome, LocalFailureAnswersAsAdHocError) {
  Outcome<int> db = platform::Status(platform::Code::kIo, "connection lost");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.fault().error(), nullptr);
  // A local failure has no table entry, so it is answered with status 500, code 100 and its own
  // message.
  EXPECT_EQ(db.fault().AsError(), (Error{500, 100, "connection lost"}));
  Outcome<> peer = ErrNodeNotFound;
  EXPECT_TRUE(peer.fault().Is(ErrNodeNotFound));
  EXPECT_TRUE(Outcome<>(platform::Status::Ok()).ok());
}

TEST(CommonRsp, WriterAnswersErrorWithItsStatus) {
  platform::http::Response out;
  CommonRsp rsp = CommonRsp::Fail(ErrResourceNotFound);
  EXPECT_EQ(rsp.String(), "<Error(http:404 code:108 reason:resouece not found)>");
  WriteResponse(rsp, &out);
  EXPECT_EQ(out.status(), 404);
  EXPECT_EQ(out.body(), R"({"errmsg":"resouece not found","errno":108})");

  // The same response object is written again, so the second write must replace the 404 and its
  // body.
  CommonRsp ok = CommonRsp::Json(R"({"a":1})");
  EXPECT_EQ(ok.String(), "ok");
  WriteResponse(ok, &out);
  EXPECT_EQ(out.status(), 200);
  EXPECT_EQ(out.body(), R"({"a":1})");
  EXPECT_NE(out.content_type().find("application/json"), std::string::npos);
}

TEST(Pagination, Verify) {
  struct Case {
    int per_size, no;
    bool ok;
  } cases[] = {{0, 1, false}, {1, 0, false}, {1, 1, true}, {-1, 3, false}, {100, 3, true}};
  for (const auto& c : cases) EXPECT_EQ((Pagination{c.per_size, c.no, 0}.Verify()), c.ok) << c.per_size << "," << c.no;
  // Pages count from 1: page 3 of 100 skips (3 - 1) * 100 = 200 rows.
  EXPECT_EQ((Pagination{100, 3, 0}.Offset()), 200);
}

}  // namespace
}  // namespace transfer
