// The error table as the console receives it, the text form that other
// errors quote, the copying of a peer's refusal, and Outcome.
#include "bll/error.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bll {
namespace {

// Catches: an entry with a changed status, number or text, and a body that
// writes an empty "errmsg" for 238 and 243 or puts "errmsg" first.
TEST(ErrorTable, EveryEntryAnswersItsStatusAndBody) {
  struct Row {
    const Error* err;
    int http;
    std::string body;
  };
  const Row rows[] = {
      {&ErrInternalServer, 500, R"({"errno":100,"errmsg":"internal server error"})"},
      {&ErrUnauthorized, 401, R"({"errno":101,"errmsg":"unauthorized"})"},
      {&ErrForbidden, 403, R"({"errno":106,"errmsg":"forbidden"})"},
      {&ErrInvalidParam, 400, R"({"errno":107,"errmsg":"invalid param"})"},
      {&ErrNotFound, 404, R"({"errno":108,"errmsg":"not found"})"},
      {&ErrDatabaseError, 500, R"({"errno":151,"errmsg":"database error"})"},
      {&ErrExistUserId, 500, R"({"errno":175,"errmsg":"user exist"})"},
      {&ErrProjectCreaterNotDelError, 500, R"({"errno":176,"errmsg":"project creater can not be deleted"})"},
      {&ErrUserNotExist, 500, R"({"errno":195,"errmsg":"user not exist"})"},
      {&ErrCaptchaVerifyError, 500, R"({"errno":198,"errmsg":"captchar check failed"})"},
      {&ErrPasswordTooShort, 400, R"({"errno":200,"errmsg":"Insufficient password length"})"},
      {&ErrPasswordIncorrect, 400, R"({"errno":202,"errmsg":"Password mistake"})"},
      {&ErrIsBlackUser, 500, R"({"errno":206,"errmsg":"user in black list"})"},
      {&ErrOnlyLetterNumber, 400, R"({"errno":238})"},
      {&ErrEmailError, 400, R"({"errno":243})"},
      {&ErrExpired, 500, R"({"errno":251,"errmsg":"company account term has ended"})"},
      {&ErrOverrunAccountQuota, 500, R"({"errno":252,"errmsg":"company account quota exhausted"})"},
      {&ErrComponyNotExist, 500, R"({"errno":290,"errmsg":"company not exist"})"},
      {&ErrComponyStorageQuotaInsufficient, 500, R"({"errno":291,"errmsg":"compony storage quota insufficient"})"},
      {&ErrCompanyExpired, 500, R"({"errno":292,"errmsg":"company has expired"})"},
      {&ErrPKGUndeletedByCompany, 500,
       R"({"errno":293,"errmsg":"The package belonging to the company has not been deleted"})"},
      {&ErrEmailAlreadyUsed, 500, R"({"errno":296,"errmsg":"The email is already in use"})"},
      {&ErrAccountAlreadyUsed, 500, R"({"errno":297,"errmsg":"The account is already in use"})"},
      {&ErrNameAlreadyUsed, 500, R"({"errno":298,"errmsg":"The name is already in use"})"},
      {&ErrPackageBeingTransferredIsNotAllowDelete, 500, R"({"errno":299,"errmsg":"A package is being delivered"})"},
      {&ErrWorkSpaceNotExist, 500, R"({"errno":300,"errmsg":"Workspace not exist"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(r.err->http_code, r.http);
    EXPECT_EQ(r.err->JSON(), r.body);
  }
}

// Catches: a text form with another layout, which would break the handlers
// that quote one error's text as another's errmsg.
TEST(ErrorText, QuotesStatusNumberAndReason) {
  EXPECT_EQ(ErrInvalidParam.Text(), "<Error(http:400 code:107 reason:invalid param)>");
  EXPECT_EQ(NewInvalidParamError("invalid pagination params").Text(),
            "<Error(http:400 code:107 reason:invalid pagination params)>");
  EXPECT_EQ(ErrEmailError.Text(), "<Error(http:400 code:243 reason:)>");
  EXPECT_EQ(NewDatabaseError(NewInvalidParamError("x").Text()).JSON(),
            R"({"errno":151,"errmsg":"<Error(http:400 code:107 reason:x)>"})");
}

// Catches: a constructor with the wrong status or number; constructed
// errors equal table entries only with the same text.
TEST(ErrorConstructors, StatusAndNumberPerKind) {
  struct Row {
    Error e;
    int http;
    int64_t code;
  };
  const Row rows[] = {
      {NewInvalidParamError("a"), 400, 107},   {NewUnauthorizedError("a"), 401, 101},
      {NewForbiddenError("a"), 403, 106},      {NewNotFoundError("a"), 404, 108},
      {NewInternalServerError("a"), 500, 100}, {NewDatabaseError("a"), 500, 151},
      {NewError(418, 7, "a"), 418, 7},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.e.http_code, r.http);
    EXPECT_EQ(r.e.code, r.code);
    EXPECT_EQ(r.e.reason, "a");
  }
  EXPECT_EQ(NewInvalidParamError("invalid param"), ErrInvalidParam);
  EXPECT_FALSE(NewInvalidParamError("unknown op") == ErrInvalidParam);
}

// Catches: a peer's refusal answered with our own status or number instead
// of the peer's, and a transport failure passed off as a refusal.
TEST(ErrorFromPeer, RefusalIsCopiedOtherFailuresAre500) {
  infras::rpc::RPCError refusal{409, 297, "The account is already in use"};
  Error e = RPCError(refusal);
  EXPECT_EQ(e, (Error{409, 297, "The account is already in use"}));
  EXPECT_EQ(FromRpcFailure(infras::rpc::RpcFailure::Refused(refusal)), e);

  infras::rpc::RPCError bare{502, 120, ""};
  EXPECT_EQ(RPCError(bare).JSON(), R"({"errno":120})");

  auto plain = infras::rpc::RpcFailure::Plain({platform::Code::kTimeout, "time-out after 3 s"});
  EXPECT_EQ(FromRpcFailure(plain), (Error{500, 100, "time-out after 3 s"}));
}

// Catches: a reason that is not UTF-8 (a peer's bytes) making JSON() throw.
TEST(ErrorJson, InvalidUtf8ReasonStillGivesABody) {
  Error e = NewInternalServerError(std::string("bad \xff byte"));
  std::string body;
  EXPECT_NO_THROW(body = e.JSON());
  EXPECT_NE(body.find("\"errno\":100"), std::string::npos);
}

// Catches: a value taken for an error or the other way round, a value
// made from what its type is made of (a text from a literal) read back
// otherwise, and a moved-out value that copies.
TEST(Outcome, HoldsEitherTheValueOrTheError) {
  Outcome<std::string> text = "abc";
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "abc");
  EXPECT_EQ(text->size(), 3u);

  Outcome<std::string> refused = ErrNotFound;
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ErrNotFound);

  Outcome<std::vector<int>> list = std::vector<int>{1, 2, 3};
  std::vector<int> taken = std::move(list).value();
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));

  // An optional value that is empty is still a value.
  Outcome<std::optional<int>> none = std::nullopt;
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
}

}  // namespace
}  // namespace bll
