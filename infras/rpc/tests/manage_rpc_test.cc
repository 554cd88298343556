// The management-service client against a scripted fake: method, raw
// target and body of every operation, answers, refusals, headers passed
// on, time-out.
#include "infras/rpc/manage_rpc.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/fake_http_server.h"

namespace infras::rpc {
namespace {

namespace m = domain::models;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;

// Put in front of each expected target, so the tables and scripts below hold only the rest of the
// path. It is spelled out here as a literal, so a changed path in the client fails these tests.
const std::string kPrefix = "/manager_private/api/v1";

// GoogleTest builds a new fixture for each test, so requests and scripted answers of one test
// cannot show up in another.
class ManageRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // did not start.
    ASSERT_TRUE(fake_.Start().ok());
    // Tests that look only at the request need no script: a call without one gets 200 and an empty
    // object, which the operations in the table below take as success.
    fake_.SetUnscriptedReply(FakeReply{200, {}, "{}"});
  }
  // Gives a new client by value on each call, aimed at the running fake. The default of 3 s is
  // what the time-out test at the end measures.
  ManageRPC client(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    return ManageRPC(fake_.BaseUrl(), timeout);
  }
  FakeHttpServer fake_;
};

struct OpCase {
  std::string name;
  // Reduces each operation to its bare status, so calls with different result types fit in one
  // table.
  std::function<platform::Status(const ManageRPC&)> call;
  std::string method;
  std::string target;  // raw, under the prefix
  std::string body;    // "" for none
};

// Catches a wrong method, path, escaping or body member of any operation.
TEST_F(ManageRpcTest, EveryOperationSendsItsRequest) {
  m::Workspace w;
  w.id = "w1";
  w.name = "W";
  w.allow_pkg_level_expiration = true;
  m::Zone z;
  z.id = "z1";
  z.name = "east";
  z.host = "http://z";
  z.secret_key = "zk";
  z.type = 1;
  // The body expected below has no member with the value "ps", and the flag goes out as the number
  // 1, not as true.
  m::WorkspaceMemberPermission perm{"ps", 3, 10, 20, true, 2};
  // Sets one field and leaves the others unset. The expected body shows that unset fields are
  // written as null, not left out.
  EditUser only_email;
  only_email.email = "e@x";
  // Several lambdas capture the records above by reference, so the table must stay in the same
  // scope as they do.
  const OpCase cases[] = {
      {"GetUsersStatus",
       [](const ManageRPC& c) {
         // Each id repeats the key and ends with "&", so {"a", "b"} gives two pairs and a trailing
         // "&". An empty list still leaves the bare "?". Both are compared literally.
         return c.GetUsersStatus({"a", "b"}).status();
       },
       "GET", "/user_app_status?user_id_list=a&user_id_list=b&", ""},
      {"GetUsersStatus none", [](const ManageRPC& c) { return c.GetUsersStatus({}).status(); }, "GET",
       "/user_app_status?", ""},
      {"EditUser", [&](const ManageRPC& c) { return c.EditUser(nullptr, "u1", only_email).status(); }, "PUT",
       "/user/u1",
       R"({"account":null,"username":null,"email":"e@x","language":null,"company":null,"company_id":null,)"
       R"("phone_number":null,"role":null,"company_role":null,"sg_id":null,"user_name":null,"mobile_phone":null})"},
      {"EditUser escaped", [&](const ManageRPC& c) { return c.EditUser(nullptr, "a/../b?c", only_email).status(); },
       "PUT", "/user/a%2F..%2Fb%3Fc", ""},
      {"EditPassword", [](const ManageRPC& c) { return c.EditPassword("u1", "p").status(); }, "PUT", "/password/",
       R"({"user_id":"u1","password_new":"p"})"},
      {"Password",
       [](const ManageRPC& c) {
         // Sends the same body as EditPassword, but to "/password" without the trailing slash. The
         // two targets are distinct and must not be merged.
         return c.Password({"u1", "p"}).status();
       },
       "PUT", "/password", R"({"user_id":"u1","password_new":"p"})"},
      {"EditWorkspaceMembers remove",
       [](const ManageRPC& c) { return c.EditWorkspaceMembers(nullptr, "w1", {}, {"u"}).status(); }, "PUT",
       "/projects/w1/members", R"({"remove_users":["u"]})"},
      {"EditWorkspaceMembers empty",
       [](const ManageRPC& c) { return c.EditWorkspaceMembers(nullptr, "w1", {}, {}).status(); }, "PUT",
       "/projects/w1/members", "{}"},
      {"EditWorkspacePermission",
       [&](const ManageRPC& c) { return c.EditWorkspacePermission(nullptr, "w1", "u1", perm).status(); }, "PUT",
       "/projects/w1/members/permission",
       R"({"user_id":"u1","permission":{"operation":3,"upload_max_bps":10,"download_max_bps":20,"is_hide":1,)"
       R"("role":2}})"},
      {"EditWorkspacePermission none",
       [&](const ManageRPC& c) { return c.EditWorkspacePermission(nullptr, "w1", "u1", std::nullopt).status(); }, "PUT",
       "/projects/w1/members/permission", R"({"user_id":"u1","permission":null})"},
      {"DeleteWorkspace", [](const ManageRPC& c) { return c.DeleteWorkspace(nullptr, "w1").status(); }, "DELETE",
       "/projects/w1", ""},
      {"CreateZone", [&](const ManageRPC& c) { return c.CreateZone(nullptr, z).status(); }, "POST", "/zone",
       R"({"id":"z1","name":"east","host":"http://z","description":"","secret_key":"zk","type":1,"zone_type":1})"},
      {"EditZone", [&](const ManageRPC& c) { return c.EditZone(nullptr, "z1", z).status(); }, "PUT", "/zone/z1", ""},
      {"DeleteZone", [](const ManageRPC& c) { return c.DeleteZone("z1").status(); }, "DELETE", "/zone/z1", ""},
      {"KickoutUser", [](const ManageRPC& c) { return c.KickoutUser(nullptr, "e@x").status(); }, "POST", "/kick_out",
       R"({"account":"e@x"})"},
      {"KickOutCompanyAllUsers", [](const ManageRPC& c) { return c.KickOutCompanyAllUsers("c1").status(); }, "POST",
       "/kick_out_by_company", R"({"company_id":"c1"})"},
      {"ReloadCompany", [](const ManageRPC& c) { return c.ReloadCompany("c1").status(); }, "POST", "/reload_company/c1",
       ""},
      {"Login",
       [](const ManageRPC& c) {
         // The five values land in order in account, email, password, os_type and os_detail. Each
         // is different, so a swapped pair shows in the body.
         return c.Login(nullptr, {"acc", "e", "pw", "win", "10"}).status();
       },
       "POST", "/login", R"({"account":"acc","email":"e","password":"pw","os_type":"win","os_detail":"10"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check for exactly one request holds per case only if the earlier case's recordings are
    // gone. The default reply is set again after the reset.
    fake_.Reset();
    fake_.SetUnscriptedReply(FakeReply{200, {}, "{}"});
    auto s = c.call(client());
    EXPECT_TRUE(s.ok()) << s.ToString();
    auto reqs = fake_.Requests();
    // Fatal, since the lines below index the first request. A failure here ends the whole test,
    // and later cases do not run.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    // Compares the target before any decoding. The id "a/../b?c" must arrive as "a%2F..%2Fb%3Fc":
    // with "/" and "?" escaped it stays one path segment and cannot reach another path or start a
    // query.
    EXPECT_EQ(reqs[0].target, kPrefix + c.target);
    // An empty body in the table skips this comparison. For the PUT cases "EditUser escaped" and
    // "EditZone" the body is therefore not checked at all.
    if (!c.body.empty()) {
      EXPECT_EQ(reqs[0].body, c.body);
    }
    // Here an empty entry does mean that nothing may be sent. A new bodiless POST or PUT has to be
    // added to this condition by name, as ReloadCompany is.
    if (c.body.empty() && (c.method == "DELETE" || c.name == "ReloadCompany" || c.method == "GET")) {
      EXPECT_EQ(reqs[0].body, "");
    }
  }
}

// Catches the workspace body sent with a boolean flag or without the
// creator, and the new id lost from the answer.
TEST_F(ManageRpcTest, CreateWorkspaceAndUser) {
  // The id arrives inside a "project" object, while the user answer below has its id at the top
  // level. The default "{}" would carry neither.
  fake_.Answer("POST", kPrefix + "/projects", FakeReply{200, {}, R"({"project":{"id":"w9","name":"W"}})"});
  fake_.Answer("POST", kPrefix + "/user", FakeReply{200, {}, R"({"user_id":"u9"})"});
  m::Workspace w;
  w.name = "W";
  w.allow_pkg_level_expiration = true;
  auto made = client().CreateWorkspace(nullptr, w, "u1");
  ASSERT_TRUE(made.ok()) << made.status().ToString();
  EXPECT_EQ(made->id, "w9");
  // Parsed before comparing, so this test does not depend on member order, unlike the raw bodies
  // in the table above.
  auto sent = nlohmann::json::parse(fake_.RequestsTo("POST", kPrefix + "/projects")[0].body);
  // The JSON library does not treat true and 1 as equal, so a flag sent as a boolean fails here.
  EXPECT_EQ(sent["allow_pkg_level_expiration"], 1);
  EXPECT_EQ(sent["user_id"], "u1");
  CreateUserReq u;
  // One field feeds two members: the name must go out as both "user_name" and "username". The
  // phone number goes out as "mobile_phone".
  u.user_name = "ann";
  u.phone_number = "123";
  auto id = client().CreateUser(nullptr, u);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "u9");
  auto body = nlohmann::json::parse(fake_.RequestsTo("POST", kPrefix + "/user")[0].body);
  EXPECT_EQ(body["user_name"], "ann");
  EXPECT_EQ(body["mobile_phone"], "123");
  EXPECT_EQ(body["username"], "ann");
}

// Catches a refusal taken for success, an undecodable error page taken for
// a refusal, a missing list answered as an error, and a lost login count.
TEST_F(ManageRpcTest, AnswersAndRefusals) {
  // An answer without "user_status" counts as an empty list, not as a failure. One-time answers
  // let the next call to the same path get a different one.
  fake_.AnswerOnce("GET", kPrefix + "/user_app_status", FakeReply{200, {}, "{}"});
  auto none = client().GetUsersStatus({"a"});
  ASSERT_TRUE(none.ok()) << none.status().ToString();
  EXPECT_TRUE(none->empty());
  fake_.AnswerOnce("GET", kPrefix + "/user_app_status",
                   FakeReply{200, {}, R"({"user_status":[{"user_id":"a","login_status":true,"app_status":false}]})"});
  auto some = client().GetUsersStatus({"a"});
  ASSERT_TRUE(some.ok());
  ASSERT_EQ(some->size(), 1u);
  EXPECT_TRUE((*some)[0].login_status);
  // A body with errno and errmsg is what makes a failure a refusal: 403, 106 and "x" become
  // "<Error(http:403 code:106 reason:x)>", both in the refusal and in the plain status message.
  fake_.AnswerOnce("DELETE", kPrefix + "/zone/z1", FakeReply{403, {}, R"({"errno":106,"errmsg":"x"})"});
  auto refused = client().DeleteZone("z1");
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.failure().refused.has_value());
  EXPECT_EQ(refused.failure().refused->Text(), "<Error(http:403 code:106 reason:x)>");
  EXPECT_EQ(refused.failure().status.message(), "<Error(http:403 code:106 reason:x)>");
  // The call still fails, but HTML holds no errno to decode, so the refusal stays empty. Callers
  // can thus tell an answer of the service from a broken gateway.
  fake_.AnswerOnce("DELETE", kPrefix + "/zone/z1", FakeReply{502, {}, "<html>bad gateway</html>", "text/html"});
  auto html = client().DeleteZone("z1");
  ASSERT_FALSE(html.ok());
  EXPECT_FALSE(html.failure().refused.has_value());
  // The failed-login count travels beside errno and errmsg and is handed out as a separate
  // optional value of the failure.
  fake_.AnswerOnce("POST", kPrefix + "/login", FakeReply{400, {}, R"({"errno":120,"errmsg":"bad","err_cnt":3})"});
  auto login = client().Login(nullptr, {});
  ASSERT_FALSE(login.ok());
  ASSERT_TRUE(login.failure().err_cnt.has_value());
  EXPECT_EQ(*login.failure().err_cnt, 3);
  EXPECT_EQ(login.failure().refused->code, 120);
}

// Catches the serving request's own headers (host, length, sign-in)
// forwarded, and two callers' sets mixed.
TEST_F(ManageRpcTest, OnlyNamedHeadersArePassedOn) {
  // The caller's name goes into two headers and into the account, so each recorded request can be
  // checked against itself.
  auto run = [&](const std::string& who) {
    // Host, Content-Length and Transfer-Encoding describe the incoming request. Copied onto a new
    // one with another body, a length of 999 would contradict what is really sent.
    Headers h{{"Host", "evil.example"},         {"Content-Length", "999"}, {"Authorization", "Bearer secret"},
              {"Transfer-Encoding", "chunked"}, {"operator_id", who},      {"company_id", "c-" + who},
              {"X-Real-IP", "10.0.0.1"}};
    return client().KickoutUser(&h, who + "@x");
  };
  // Both calls may overlap, and each makes its own client, so a mix-up could only come from state
  // shared beyond the client object.
  std::thread a([&] { EXPECT_TRUE(run("a").ok()); });
  std::thread b([&] { EXPECT_TRUE(run("b").ok()); });
  a.join();
  b.join();
  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    // Arrival order is not fixed between the threads, so the sender is read from the body: "a@x"
    // gives "a", and the headers must then say "a" and "c-a".
    std::string who = nlohmann::json::parse(r.body)["account"].get<std::string>().substr(0, 1);
    EXPECT_EQ(r.Header("operator_id"), who);
    EXPECT_EQ(r.Header("company_id"), "c-" + who);
    EXPECT_EQ(r.Header("X-Real-IP"), "10.0.0.1");
    EXPECT_EQ(r.Header("Authorization"), "");
    // A request needs some Host, so the check is that it is not the caller's, rather than that it
    // is missing.
    EXPECT_NE(r.Header("Host"), "evil.example");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
}

// Catches a silent peer holding the caller, and a retried call.
TEST_F(ManageRpcTest, SilentPeerTimesOutWithoutRetry) {
  // The answer comes after 4 s, later than the client's 3 s limit.
  fake_.Answer("POST", kPrefix + "/reload_company/c1",
               FakeReply{200, {}, "{}", "application/json", std::chrono::milliseconds(4000)});
  auto start = std::chrono::steady_clock::now();
  auto r = client().ReloadCompany("c1");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.ok());
  // The bound lies between the 3 s limit and the 4 s answer, so passing it shows that the client
  // gave up by itself and did not wait for the reply.
  EXPECT_LT(took, std::chrono::milliseconds(3900));
  EXPECT_EQ(fake_.RequestsTo("POST", kPrefix + "/reload_company/c1").size(), 1u);
}

}  // namespace
}  // namespace infras::rpc
