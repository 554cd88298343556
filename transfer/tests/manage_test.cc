// The management client against a scripted stand-in of the management
// service: exact routes, queries, headers and bodies, and how each kind of
// answer comes back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_http_server.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::rpc {
namespace {

using testing_util::FakeHttpServer;
using testing_util::FakeReply;
using testing_util::RecordedRequest;

// Drives the Manage client over real HTTP against a local fake and checks both the request sent
// and the value returned. The table test goes through only(), which scripts one answer, runs one
// call and hands back the recorded request. The remaining tests script the server themselves and
// look at the fault: error() is set when the service sent a readable error, status() when the
// answer was unreadable or the service could not be reached. The server is started and stopped
// around each test, so no requests carry over.
constexpr char kApi[] = "/manager_private/api/v1";
const std::string kProject = "0123456789abcdef01234567";
const std::string kZone = "aaaaaaaaaaaaaaaaaaaaaaaa";

class ManageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start().ok()); }
  void TearDown() override { server_.Stop(); }

  // Answers `method` `route` with 200 and `body`, runs `call`, and returns the
  // one request the service saw.
  RecordedRequest only(const std::string& method, const std::string& route, const std::string& body,
                       const std::function<void(const Manage&)>& call) {
    // Forgets the requests and answers of the previous table row, so the count below covers this
    // call alone.
    server_.Reset();
    server_.Answer(method, kApi + route, FakeReply{200, {}, body});
    call(manage());
    auto reqs = server_.Requests();
    // ASSERT cannot be used in a function that returns a value. The check therefore only records
    // the failure, and the empty record below avoids indexing an empty list.
    EXPECT_EQ(reqs.size(), 1u) << route;
    return reqs.empty() ? RecordedRequest{} : reqs[0];
  }
  // The client is built on demand because the address is known only once the server has started.
  Manage manage() const { return Manage(server_.BaseUrl()); }

  FakeHttpServer server_;
};

// Each route's exact path, query (keys in alphabetical order, commas
// encoded) and headers: the management service matches them literally.
TEST_F(ManageTest, RoutesQueriesAndHeaders) {
  // Each row holds the scripted answer, a call that checks the decoded result, and the request
  // expected on the wire. The CheckTransfer rows show that a size of 5 is sent as "size=5" while a
  // size of 0 leaves the key out, and that an answer without "ret" reads as 0.
  struct Case {
    const char* name;
    std::string method, route, answer;
    std::function<void(const Manage&)> call;
    std::string query, body;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"CheckUsers",
       "GET",
       "/chk_project_user",
       "[1,0]",
       [](const Manage& m) {
         // Results follow the order of the ids asked for: 1 belongs to u1 and 0 to u2.
         EXPECT_EQ(*m.CheckUsers(kProject, {"u1", "u2"}), (std::vector<int>{1, 0}));
       },
       "project_id=" + kProject + "&users_id=u1%2Cu2",
       "",
       {}},
      {"GetZoneA",
       "GET",
       "/zones/" + kZone,
       R"({"id":"z","secret_key":"s"})",
       [](const Manage& m) { EXPECT_EQ(m.GetZoneA(kZone)->secret_key, "s"); },
       "",
       "",
       {}},
      {"GetProject",
       "GET",
       "/projects/" + kProject,
       R"({"id":"p","name":"n","company_id":"c"})",
       [](const Manage& m) { EXPECT_EQ(m.GetProject(kProject)->company_id, "c"); },
       "",
       "",
       {}},
      {"GetUserPermission",
       "GET",
       "/projects/" + kProject + "/members/permission",
       R"({"permission":{"rold_id":2},"role_detail":["001001"]})",
       [](const Manage& m) {
         // The space in the id must arrive as "+", giving "user_id=u+1". The answer's key is spelt
         // "rold_id" and fills role_id.
         auto p = m.GetUserPermission(kProject, "u 1");
         // This returns from the lambda only, so the request checks in the loop still run after a
         // failure here.
         ASSERT_TRUE(p.ok());
         EXPECT_EQ(p->permission->role_id, 2);
         EXPECT_EQ(p->role_detail, std::vector<std::string>{"001001"});
       },
       "user_id=u+1",
       "",
       {}},
      {"GetUsersInfo",
       "GET",
       "/user_info",
       R"([{"id":"a"},{"id":"b"}])",
       [](const Manage& m) {
         EXPECT_EQ(m.GetUsersInfo({"a", "b"})->size(), 2u);
       },
       "users_id=a%2Cb",
       "",
       {}},
      {"NotifyPackageEvent",
       "POST",
       "/pkg_events",
       "not json",
       [](const Manage& m) {
         // The scripted reply is not JSON, so success here shows that the answer's body is not
         // parsed.
         EXPECT_TRUE(m.NotifyPackageEvent(nlohmann::json{{"event", 1}}).ok());
       },
       "",
       R"({"event":1})",
       {{"Content-Type", "application/json"}}},
      {"UserAuth",
       "GET",
       "/auth",
       R"({"ret":1})",
       [](const Manage& m) { EXPECT_EQ(*m.UserAuth("t1", "tok"), 1); },
       "",
       "",
       {{"x-us-authtype", "t1"}, {"x-us-token", "tok"}}},
      {"CheckTransfer",
       "GET",
       "/check_op",
       R"({"ret":-2,"other":7})",
       [](const Manage& m) { EXPECT_EQ(*m.CheckTransfer("u1", 1, 5), -2); },
       "op_type=1&size=5&user_id=u1",
       "",
       {}},
      {"CheckTransferNoSize",
       "GET",
       "/check_op",
       R"({})",
       [](const Manage& m) { EXPECT_EQ(*m.CheckTransfer("u1", 2, 0), 0); },
       "op_type=2&user_id=u1",
       "",
       {}},
      {"PrivateKeepalive",
       "POST",
       "/keepalive",
       "whatever",
       [](const Manage& m) { EXPECT_TRUE(m.PrivateKeepalive("u1").ok()); },
       "",
       R"({"user_id":"u1"})",
       {{"Content-Type", "application/json"}}},
      {"CheckAppActive",
       "GET",
       "/chk_app_active",
       R"({"ret":1})",
       [](const Manage& m) { EXPECT_EQ(*m.CheckAppActive("t2", "tok2"), 1); },
       "",
       "",
       {{"x-us-authtype", "t2"}, {"x-us-token", "tok2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedRequest r = only(c.method, c.route, c.answer, c.call);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, kApi + c.route);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.body, c.body);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(r.Header(name), value) << name;
    // A request without a body must not announce a content type.
    if (c.body.empty()) {
      EXPECT_EQ(r.Header("Content-Type"), "");
    }
  }
}

// A refusal from the management service must reach the caller as its own
// status and code, not as a transport failure.
TEST_F(ManageTest, ErrorAnswerBecomesError) {
  server_.Answer("GET", kApi + std::string("/projects/") + kProject,
                 FakeReply{401, {}, R"({"errno":101,"errmsg":"unauthorized"})"});
  auto p = manage().GetProject(kProject);
  ASSERT_FALSE(p.ok());
  // A non-null error() means the service itself refused; the three values below must be its own,
  // unchanged.
  ASSERT_NE(p.fault().error(), nullptr);
  EXPECT_EQ(p.fault().error()->http_code, 401);
  EXPECT_EQ(p.fault().error()->code, 101);
  EXPECT_EQ(p.fault().error()->reason, "unauthorized");

  // An HTML page from a proxy has no errno to read, so the fault carries a local kInvalid status
  // instead of an Error.
  server_.Answer("GET", kApi + std::string("/zones/") + kZone, FakeReply{502, {}, "<html>bad</html>", "text/html"});
  auto z = manage().GetZoneA(kZone);
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.fault().error(), nullptr);
  EXPECT_EQ(z.fault().status()->code(), platform::Code::kInvalid);
}

// "/auth" answered with null (or a null "ret") must not count as a valid
// token.
TEST_F(ManageTest, NullRetIsRefusal) {
  for (const char* body : {"null", R"({"ret":null})", R"({})"}) {
    server_.Answer("GET", kApi + std::string("/auth"), FakeReply{200, {}, body});
    auto ret = manage().UserAuth("t", "x");
    // All three bodies decode successfully, so a caller has to compare the value with 1; checking
    // ok() alone would let a null answer through.
    ASSERT_TRUE(ret.ok()) << body;
    EXPECT_NE(*ret, 1) << body;
  }
}

TEST_F(ManageTest, GetUserInfoNeedsExactlyOneUser) {
  // Two entries count as not found even when they are identical. Not finding the user is an empty
  // optional inside a successful outcome, not a fault.
  struct Case {
    const char* answer;
    bool found;
  } cases[] = {{"[]", false}, {R"([{"id":"u1"},{"id":"u1"}])", false}, {R"([{"id":"u1","name":"Ann"}])", true}};
  for (const auto& c : cases) {
    server_.Answer("GET", kApi + std::string("/user_info"), FakeReply{200, {}, c.answer});
    auto u = manage().GetUserInfo("u1");
    ASSERT_TRUE(u.ok()) << c.answer;
    EXPECT_EQ(u->has_value(), c.found) << c.answer;
  }
}

// An id that is not an object id could rewrite the path ("../", "?", "#")
// if it were sent; it is refused before any request.
TEST_F(ManageTest, MalformedIdsAreRefusedBeforeAnyCall) {
  // Two of these, ending in "g" and "?", have the full 24 characters, so a length check alone
  // would let them pass. The one ending in "/" is a valid id with one character too many.
  for (const std::string bad : {"", "abc", "../../admin/xxxxxxxxxxxxx", "0123456789abcdef0123456g",
                                "0123456789abcdef01234567/", "0123456789abcdef0123456?"}) {
    Manage m = manage();
    EXPECT_TRUE(m.GetZoneA(bad).fault().Is(ErrInvalidParam)) << bad;
    EXPECT_TRUE(m.GetProject(bad).fault().Is(ErrInvalidParam)) << bad;
    EXPECT_TRUE(m.GetUserPermission(bad, "u").fault().Is(ErrInvalidParam)) << bad;
    EXPECT_TRUE(m.CheckUsers(bad, {"u"}).fault().Is(ErrInvalidParam)) << bad;
  }
  // Checked once after the loop, so a single request from any of the calls above fails the test.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ManageTest, UnreachableServiceIsTransportFailure) {
  // The port is read while the server still runs, then the server is stopped so that nothing
  // should be listening there. TearDown calls Stop again, so Stop has to tolerate a second call.
  int port = server_.port();
  server_.Stop();
  Manage m("http://127.0.0.1:" + std::to_string(port));
  auto r = m.PrivateKeepalive("u1");
  ASSERT_FALSE(r.ok());
  // A connection failure is a local status, and AsError gives it the general code 100.
  ASSERT_NE(r.fault().status(), nullptr);
  EXPECT_EQ(r.fault().AsError().code, 100);
}

}  // namespace
}  // namespace transfer::rpc
