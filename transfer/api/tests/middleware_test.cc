// The middlewares of the transfer API through the running program: user
// authentication, the user id, the application check and the zone token of
// the task-state callback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/jwt/jwt.h"
#include "transfer/api/tests/transfer_harness.h"

namespace transfer::api::testing {
namespace {

using nlohmann::json;

class TransferMiddlewareTest : public TransferProcessTest {
 protected:
  void SetUp() override {
    TransferProcessTest::SetUp();
    if (!HasFatalFailure()) StartDefault();
  }
};

std::string errnoOf(const platform::http::ClientResponse& r) {
  auto j = json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("errno") ? j["errno"].dump() : "(" + r.body + ")";
}

// Catches: a refusal answered with the wrong status or errno, a chain that
// goes on after a refusal, or a management failure taken as a refusal.
TEST_F(TransferMiddlewareTest, UserAuthCases) {
  const std::string kAuth = "/manager_private/api/v1/auth";
  const std::string kActive = "/manager_private/api/v1/chk_app_active";
  struct Case {
    const char* name;
    platform::http::Headers headers;
    const char* path;  // an U route or an U, A route
    std::function<void(testing_util::FakeHttpServer&)> script;
    int status;
    std::string err_no;  // "" : empty body
  };
  const platform::http::Headers good{{"x-us-authtype", "app"}, {"x-us-token", "u1_tok"}};
  const Case cases[] = {
      {"no auth type", {{"x-us-token", "u1_tok"}}, "/zerin/api/v1/transfer_error", nullptr, 401, "101"},
      {"no token", {{"x-us-authtype", "app"}}, "/zerin/api/v1/transfer_error", nullptr, 401, "101"},
      {"token not accepted", good, "/zerin/api/v1/transfer_error",
       [&](auto& m) {
         m.Answer("GET", kAuth, {200, {}, R"({"ret":0})"});
       },
       401, "101"},
      {"management service failing", good, "/zerin/api/v1/transfer_error",
       [&](auto& m) {
         m.Answer("GET", kAuth, {502, {}, "bad gateway", "text/plain"});
       },
       500, "120"},
      {"three-part token",
       {{"x-us-authtype", "app"}, {"x-us-token", "u1_a_b"}},
       "/zerin/api/v1/transfer_error",
       nullptr,
       401,
       ""},
      {"inactive application", good, "/zerin/api/v1/files/5d0000000000000000000001/transfer",
       [&](auto& m) {
         m.Answer("GET", kActive, {200, {}, R"({"ret":2})"});
       },
       403, "119"},
      {"application check failing", good, "/zerin/api/v1/files/5d0000000000000000000001/transfer",
       [&](auto& m) {
         m.Answer("GET", kActive, {500, {}, "{}"});
       },
       500, "120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manage_.Reset();
    ScriptManageDefaults();
    if (c.script) c.script(manage_);
    auto r = Call("POST", c.path, R"({"operation":"upload","package_id":"x","errno":0})", c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.err_no.empty()) {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_EQ(errnoOf(r), c.err_no);
    }
  }
  // The management service got the headers unchanged.
  manage_.Reset();
  ScriptManageDefaults();
  auto ok = Call("POST", "/zerin/api/v1/transfer_error", R"({"operation":"upload","errno":0})", good);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "null");
  auto auth = manage_.RequestsTo("GET", kAuth);
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].Header("x-us-token"), "u1_tok");
  EXPECT_EQ(Log().find("u1_tok"), std::string::npos) << "the token reached the log";
}

// Catches: a management service that is not there at all.
TEST_F(TransferMiddlewareTest, ManagementServiceDownIsInternalFailure) {
  manage_.Stop();
  auto r = CallAsUser("u1", "POST", "/zerin/api/v1/transfer_error", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errnoOf(r), "120");
}

std::string signed_(const platform::jwt::Claims& c, const std::string& key) {
  auto t = platform::jwt::SignHs256(c, key);
  return t.ok() ? *t : std::string();
}

// Catches: a scheme word compared without case, a list audience taken, a
// token of a foreign key, without issuer or without expiry accepted.
TEST_F(TransferMiddlewareTest, ZoneAuthRefusals) {
  const std::string key = std::string(kKeyPrefix) + kZoneSecret;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto claims = [&] {
    platform::jwt::Claims c;
    c.Set("iss", kZoneId).Set("aud", kCodename).Set("iat", now).Set("exp", now + 600);
    return c;
  };
  const std::string good = signed_(claims(), key);
  struct Case {
    const char* name;
    std::string authorization;
    int status;
  };
  const Case cases[] = {
      {"valid", "Bearer " + good, 200},
      {"lower-case scheme", "bearer " + good, 401},
      {"two blanks", "Bearer  " + good, 401},
      {"no header", "", 401},
      {"not a token", "Bearer abc.def", 401},
      {"audience list", "Bearer " + signed_(claims().Set("aud", std::vector<std::string>{kCodename, "other"}), key),
       401},
      {"other audience", "Bearer " + signed_(claims().Set("aud", "someone-else"), key), 401},
      {"wrong key", "Bearer " + signed_(claims(), std::string(kKeyPrefix) + "not-the-secret"), 401},
      {"empty issuer", "Bearer " + signed_(claims().Set("iss", ""), key), 401},
      {"no expiry", "Bearer " + signed_(claims().Remove("exp"), key), 401},
      {"expired", "Bearer " + signed_(claims().Set("exp", now - 100), key), 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::http::Headers h;
    if (!c.authorization.empty()) h.emplace("Authorization", c.authorization);
    auto r = Call("POST", "/zerin/api/v1/tasks/state", "[]", h);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 401) {
      EXPECT_EQ(errnoOf(r), "101");
    }
  }
  // The zone's record comes from the management service; its failure is
  // ours. A record fetched before is kept, so its zone goes on meanwhile.
  manage_.Answer("GET", "/manager_private/api/v1/zones/" + std::string(kZoneId), {500, {}, "{}"});
  const std::string unknown = "5a00000000000000000000ee";
  manage_.Answer("GET", "/manager_private/api/v1/zones/" + unknown, {500, {}, "{}"});
  auto r = Call("POST", "/zerin/api/v1/tasks/state", "[]",
                {{"Authorization", "Bearer " + signed_(claims().Set("iss", unknown), key)}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errnoOf(r), "120");
  r = Call("POST", "/zerin/api/v1/tasks/state", "[]", {{"Authorization", "Bearer " + good}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Log().find(good), std::string::npos) << "a token reached the log";
}

// Catches: zone_auth = false still demanding a token.
TEST_F(TransferMiddlewareTest, ZoneAuthOffAcceptsAnyCaller) {
  StopTransfer();
  WriteProfile("[global]\nzone_auth = false\n");
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  auto r = Call("POST", "/zerin/api/v1/tasks/state", "[]");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

}  // namespace
}  // namespace transfer::api::testing
