// The use cases' outward calls against the management stand-in and fake
// transfer and notification services: for each operation the one request
// made (method, path, headers, body) and what a refusal comes back as;
// CreateUser's and CreateWorkspace's ids; ClearUserData on real tables.
#include "bll/use_cases.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bll/company_use_case.h"
#include "bll/error.h"
#include "bll/use_case_registry.h"
#include "infras/repos/background_repo.h"
#include "infras/repos/blacklist_repo.h"
#include "infras/repos/captcha_repo.h"
#include "infras/repos/company_repo.h"
#include "infras/repos/log_task_repos.h"
#include "infras/repos/login_repo.h"
#include "infras/repos/package_repos.h"
#include "infras/repos/password_repo.h"
#include "infras/repos/pic_repo.h"
#include "infras/repos/security_group_repo.h"
#include "infras/repos/settings_repos.h"
#include "infras/repos/tests/repo_fixture.h"
#include "infras/repos/tests/rows.h"
#include "infras/repos/token_repo.h"
#include "infras/repos/user_repo.h"
#include "infras/repos/workspace_repo.h"
#include "testing/fake_http_server.h"
#include "testing/manager/stand_in.h"

namespace bll {
namespace {

namespace m = domain::models;
namespace rpc = infras::rpc;
namespace rows = infras::repos::rows;
using nlohmann::json;
using testing_util::AdminDb;
using testing_util::RecordedRequest;

const std::string kBase = "/manager_private/api/v1";

class UseCasesTest : public infras::repos::RepoTest {
 protected:
  // Order matters: each server must be started before its BaseUrl goes into a client, and manage_
  // must be filled before users_, which is built on it. That is also why the members are optionals
  // filled here rather than in a constructor.
  void SetUp() override {
    RepoTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the steps below would go on with databases that may not be ready.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(manager_.Start("{}").ok());
    manager_.UseDatabase(&db(AdminDb::kZerin));
    ASSERT_TRUE(transfer_.Start().ok());
    // Standing answer for this route; a test that wants a refusal overrides it for one request
    // with AnswerOnce.
    transfer_.Answer("DELETE", "/transfer_private/api/v1/packages", {200, {}, "{}"});
    ASSERT_TRUE(notify_.Start().ok());
    notify_.Answer("POST", "/notification_private/api/v1/mail_server_config", {200, {}, "{}"});
    manage_.emplace(manager_.BaseUrl());
    transfer_rpc_.emplace(transfer_.BaseUrl());
    notify_rpc_.emplace(notify_.BaseUrl());
    users_.emplace(db(AdminDb::kZerin), *manage_);
    workspaces_.emplace(db(AdminDb::kZerin));
    groups_.emplace(db(AdminDb::kZerin));
    zones_.emplace(db(AdminDb::kZerin));
    configs_.emplace(db(AdminDb::kZerin));
  }
  void TearDown() override {
    manager_.Stop();
    RepoTest::TearDown();
  }

  // Builds a new use case on each call over the fixture's shared repositories. Call it only after
  // SetUp, since dereferencing an empty optional is undefined.
  UserUseCase userUC() { return UserUseCase(*users_, *workspaces_, *groups_, *manage_); }
  WorkspaceUseCase workspaceUC() { return WorkspaceUseCase(*workspaces_, *manage_); }

  // Members are destroyed in reverse order, so the repositories and clients below go before the
  // servers they were built for.
  manager::StandIn manager_;
  testing_util::FakeHttpServer transfer_, notify_;
  std::optional<rpc::ManageRPC> manage_;
  std::optional<rpc::TransferRPC> transfer_rpc_;
  std::optional<rpc::NotificationRPC> notify_rpc_;
  std::optional<infras::repos::UserRepo> users_;
  std::optional<infras::repos::WorkspaceRepo> workspaces_;
  std::optional<infras::repos::SecurityGroupRepo> groups_;
  std::optional<infras::repos::ZoneRepo> zones_;
  std::optional<infras::repos::ServerConfigRepo> configs_;
};

// The company back end's four headers and one that must never be passed on.
const Headers kCaller = {{"company_id", "c-1"},
                         {"operator_id", "op-1"},
                         {"operator_name", "Olga"},
                         {"X-Real-IP", "10.1.2.3"},
                         {"X-Other", "private"}};
// The headers of kCaller that may reach the peer. X-Other is left out on purpose and is checked
// separately to be absent.
const char* const kPassed[] = {"company_id", "operator_id", "operator_name", "X-Real-IP"};

// The numeric limits all differ, so two of them swapped on the way into the request body would
// show up in the comparison. Only the creator varies, because it decides the user_id that a create
// call sends.
m::Workspace sampleWorkspace(const std::string& creater) {
  m::Workspace w;
  w.id = "ws-1";
  w.name = "Film";
  w.description = "cuts";
  w.creater_id = creater;
  w.creater_name = "Ann";
  w.zone_id = "z-1";
  w.pkg_expire = 7;
  w.pkg_expire_after_download = 2;
  w.allow_pkg_level_expiration = false;
  w.max_seg_num = 8;
  w.min_seg_size = 1024;
  w.max_seg_size = 4096;
  w.max_upload_bandwidth = 100;
  w.max_download_bandwidth = 200;
  w.save_mode = 1;
  w.pic_url = "p.png";
  w.company_id = "c-1";
  return w;
}

// The expected JSON for sampleWorkspace. The flag is written as the number 0, not false, which
// nlohmann's comparison treats as different, and max_seg_num appears under the key max_segs_num.
// user_id is a separate argument because it doesn't always follow the creator: an edit with
// creator "u-7" sends it empty, while a create with "u-7" sends "u-7".
json workspaceBody(const std::string& creater, const std::string& user_id, const std::string& id = "ws-1") {
  return json{{"id", id},
              {"name", "Film"},
              {"description", "cuts"},
              {"creater_id", creater},
              {"creater_name", "Ann"},
              {"zone_id", "z-1"},
              {"pkg_expire", 7},
              {"pkg_expire_after_download", 2},
              {"allow_pkg_level_expiration", 0},
              {"max_segs_num", 8},
              {"min_seg_size", 1024},
              {"max_seg_size", 4096},
              {"max_upload_bandwidth", 100},
              {"max_download_bandwidth", 200},
              {"save_mode", 1},
              {"pic_url", "p.png"},
              {"company_id", "c-1"},
              {"user_id", user_id}};
}

// One row of the table test below: the operation to run and the single request it must produce.
struct Forwarded {
  std::string name;
  // Run twice by the loop, once accepted and once refused, so it must be repeatable.
  std::function<RpcStatus()> call;
  std::string method;
  std::string path;        // under the management root unless `to` says otherwise
  json body;               // null: no body
  bool headers;            // the caller's four headers passed on
  std::string route = "";  // the stand-in route to refuse ("" = path)
};

TEST_F(UseCasesTest, EachOperationMakesOneCallWithItsPathHeadersAndBody) {
  UserUseCase user = userUC();
  WorkspaceUseCase ws = workspaceUC();
  ZoneUseCase zone(*zones_, *manage_);
  ServerConfigUseCase config(*configs_, *manage_);
  m::Zone z{"z-9", "North", "http://n:1", "north zone", "zone-secret-k3y", 1, 0, 0};
  // The zone's single 1 is sent twice, as type and as zone_type, and its two trailing zeros have
  // no key in the body. The comparison covers the whole object, so an added key fails the test as
  // well.
  json zoneBody{{"id", "z-9"},
                {"name", "North"},
                {"host", "http://n:1"},
                {"description", "north zone"},
                {"secret_key", "zone-secret-k3y"},
                {"type", 1},
                {"zone_type", 1}};
  // The leading empty field is user_id, which CreateUser overwrites with the new id. The expected
  // body, with its empty user_id, therefore holds only for the first call; the refused repeat
  // isn't compared. The name and the phone number are each sent under two keys: username and
  // user_name, phone_number and mobile_phone.
  rpc::CreateUserReq req{"", "ann", "a@x.io", "ann1", "555", "pic", 1, 0, "sg-1", "user-password-9z", "c-1"};
  // Only two fields are set. The others must still be sent, as null, and the one name fills both
  // username and user_name.
  rpc::EditUser edit;
  edit.user_name = "anna";
  edit.role = 1;
  rpc::EditServerConfig cfg;
  cfg.server_name = "hub";
  cfg.max_upload_bps = 9;
  m::WorkspaceMemberPermission perm;
  perm.operation = 3;
  perm.upload_max_bps = 10;
  perm.download_max_bps = 20;
  // Expected in the body as the number 1, not true.
  perm.is_hide = true;
  perm.role = 2;
  // Kept apart from `edited` because CreateWorkspace writes the id from the answer back into its
  // argument; a shared object would then change the "/projects/ws-1" path that the edit case
  // expects.
  m::Workspace created = sampleWorkspace("");
  m::Workspace edited = sampleWorkspace("u-7");

  // All 19 keys must be present even though the edit sets only two of them: the other 17 are sent
  // as null. Leaving a key out would make the objects unequal.
  json cfgBody = json::object();
  for (const char* k : {"version", "compatibility_s", "compatibility_e", "max_available_traffic", "zerin_manager_code",
                        "max_upload_bps", "max_download_bps", "project_max_segs_num", "project_min_seg_size",
                        "project_max_seg_size", "calcu_traffic_interval", "package_expire", "package_delete_expire",
                        "system_start_dt", "overdraw_n", "size_n", "security_group", "server_name", "hostname"})
    cfgBody[k] = nullptr;
  cfgBody["server_name"] = "hub";
  cfgBody["max_upload_bps"] = 9;

  // The lambdas capture the objects above by reference, so later cases see what earlier calls
  // wrote into them. A case whose path holds an id also names the route pattern, such as
  // "/user/:id", because refusals are set by pattern.
  const std::vector<Forwarded> cases = {
      {"CreateUser", [&] { return user.CreateUser(kCaller, req); }, "POST", "/user",
       json{{"user_id", ""},
            {"username", "ann"},
            {"email", "a@x.io"},
            {"account", "ann1"},
            {"phone_number", "555"},
            {"pic_url", "pic"},
            {"role", 1},
            {"company_role", 0},
            {"sg_id", "sg-1"},
            {"password", "user-password-9z"},
            {"company_id", "c-1"},
            {"mobile_phone", "555"},
            {"user_name", "ann"}},
       true},
      {"EditUser", [&] { return user.EditUser(kCaller, "u-1", edit); }, "PUT", "/user/u-1",
       json{{"account", nullptr},
            {"username", "anna"},
            {"email", nullptr},
            {"language", nullptr},
            {"company", nullptr},
            {"company_id", nullptr},
            {"phone_number", nullptr},
            {"role", 1},
            {"company_role", nullptr},
            {"sg_id", nullptr},
            {"user_name", "anna"},
            {"mobile_phone", nullptr}},
       true, "/user/:id"},
      {"CreateWorkspace without creator", [&] { return ws.CreateWorkspace(kCaller, created); }, "POST", "/projects",
       workspaceBody("", ""), true},
      {"EditWorkSpace", [&] { return ws.EditWorkSpace(kCaller, edited); }, "PUT", "/projects/ws-1",
       workspaceBody("u-7", ""), true, "/projects/:id"},
      {"DeleteWorkspace", [&] { return ws.DeleteWorkspace(kCaller, "ws-2"); }, "DELETE", "/projects/ws-2", nullptr,
       true, "/projects/:id"},
      {"EditWSMembers, two empty lists", [&] { return ws.EditWSMembers(kCaller, "ws-1", {}, {}); }, "PUT",
       "/projects/ws-1/members", json::object(), true, "/projects/:id/members"},
      {"EditWSMembers",
       [&] {
         // The lists differ in length and in ids, so exchanging them would change the body. With
         // both empty, as in the case before, neither key is sent and the body is a bare {}.
         return ws.EditWSMembers(kCaller, "ws-1", {"u-1"}, {"u-2", "u-3"});
       },
       "PUT", "/projects/ws-1/members", json{{"add_users", {"u-1"}}, {"remove_users", {"u-2", "u-3"}}}, true,
       "/projects/:id/members"},
      {"EditWSMembersPermission", [&] { return ws.EditWSMembersPermission(kCaller, "ws-1", "u-1", perm); }, "PUT",
       "/projects/ws-1/members/permission",
       json{{"user_id", "u-1"},
            {"permission",
             {{"operation", 3}, {"upload_max_bps", 10}, {"download_max_bps", 20}, {"is_hide", 1}, {"role", 2}}}},
       true, "/projects/:id/members/permission"},
      {"EditWSMembersPermission without one",
       [&] { return ws.EditWSMembersPermission(kCaller, "ws-1", "u-1", std::nullopt); }, "PUT",
       "/projects/ws-1/members/permission", json{{"user_id", "u-1"}, {"permission", nullptr}}, true,
       "/projects/:id/members/permission"},
      {"CreateZone", [&] { return zone.CreateZone(kCaller, z); }, "POST", "/zone", zoneBody, true},
      {"EditZone", [&] { return zone.EditZone(kCaller, "z-9", z); }, "PUT", "/zone/z-9", zoneBody, true, "/zone/:id"},
      {"DeleteZone", [&] { return zone.DeleteZone("z-9"); }, "DELETE", "/zone/z-9", nullptr, false, "/zone/:id"},
      {"EditServerConfig", [&] { return config.EditServerConfig(kCaller, cfg); }, "PUT", "/server_config", cfgBody,
       true},
  };
  for (const Forwarded& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = manager_.Requests().size();
    RpcStatus r = c.call();
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    std::vector<RecordedRequest> all = manager_.Requests();
    ASSERT_EQ(all.size(), before + 1);
    const RecordedRequest& got = all.back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.path, kBase + c.path);
    // A call without a body must send nothing at all; "null" or "{}" would fail here.
    if (c.body.is_null()) {
      EXPECT_EQ(got.body, "");
    } else {
      // With exceptions turned off, malformed JSON parses to a discarded value that equals no
      // expected body, so the case fails and prints the raw text instead of throwing out of the
      // test.
      EXPECT_EQ(json::parse(got.body, nullptr, false), c.body) << got.body;
    }
    // A case that forwards no headers, such as DeleteZone, must show each of the four as empty;
    // the other cases must carry the caller's exact values.
    for (const char* h : kPassed)
      EXPECT_EQ(got.Header(h), c.headers ? platform::http::HeaderValue(kCaller, h) : "") << h;
    EXPECT_EQ(got.Header("X-Other"), "");

    // The next call of the same route refused: the peer's own answer.
    const int calls = static_cast<int>(manager_.RequestsTo(c.method, c.path).size());
    // Calls are numbered from the first one on the route. For the second EditWSMembers case, the
    // first case made two calls and this one has made one, so calls is 3 and the 4th is refused.
    // The count goes by concrete path but the refusal by pattern, so cases that share a method and
    // route must also share the path.
    manager_.RefuseCall(c.method, c.route.empty() ? c.path : c.route, calls + 1, 409, 175, "user exist");
    RpcStatus refused = c.call();
    ASSERT_FALSE(refused.ok());
    // Checks that the failure carries an answer from the peer; the status, errno and message given
    // to RefuseCall must then come back out as the same Error.
    ASSERT_TRUE(refused.failure().refused.has_value());
    EXPECT_EQ(bll::FromRpcFailure(refused.failure()), (bll::Error{409, 175, "user exist"}));
    // Exactly one more request: the refused call did reach the peer and wasn't retried.
    EXPECT_EQ(manager_.Requests().size(), before + 2);
  }
}

// These two operations take no caller headers, so none of the four may appear on their requests.
TEST_F(UseCasesTest, CompanyCallsForwardNoHeaders) {
  infras::repos::CompanyRepo companies(db(AdminDb::kZerin), db(AdminDb::kReport), [] { return int64_t{0}; });
  infras::repos::BlacklistRepo blacklist(db(AdminDb::kZerin));
  infras::repos::DeleteCompanyStateRepo states;
  RedisDeletionProgress progress(states);
  WorkQueues queues;
  // CompanyParts takes plain pointers, so everything it names is declared earlier and outlives the
  // use case.
  CompanyUseCase company(CompanyParts{&companies, &*users_, &blacklist, &*workspaces_, &*manage_, &progress, &queues,
                                      [] { return int64_t{0}; }});
  ASSERT_TRUE(company.KickOutCompanyAllUsers("c-1").ok());
  ASSERT_TRUE(company.ReloadCompany("c-1").ok());
  std::vector<RecordedRequest> all = manager_.Requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, kBase + "/kick_out_by_company");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces. A single inner pair makes a JSON object, not an array.
  EXPECT_EQ(json::parse(all[0].body), (json{{"company_id", "c-1"}}));
  EXPECT_EQ(all[1].method, "POST");
  EXPECT_EQ(all[1].path, kBase + "/reload_company/c-1");
  // The company id travels in the path here, so the body stays empty, unlike in the kick-out call.
  EXPECT_EQ(all[1].body, "");
  for (const auto& r : all)
    for (const char* h : kPassed) EXPECT_EQ(r.Header(h), "") << h;

  // Number 2, because the successful reload above was the first call on this route.
  manager_.RefuseCall("POST", "/reload_company/:id", 2, 500, 290, "company not exist");
  RpcStatus refused = company.ReloadCompany("c-1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(bll::FromRpcFailure(refused.failure()), bll::ErrComponyNotExist);
}

TEST_F(UseCasesTest, TransferDeletionAndMailServerNotice) {
  infras::repos::PackageRepo packages(db(AdminDb::kZerin));
  infras::repos::PackageJobRepo jobs(db(AdminDb::kZerin));
  infras::repos::SmtpServerRepo smtp(db(AdminDb::kZerin), [] { return int64_t{0}; });
  PackageUseCase package(packages, jobs, *transfer_rpc_);
  SmtpServerUserCase mail(smtp, *notify_rpc_);
  // Compares addresses: the use case must expose the very repository it was given, not a copy.
  EXPECT_EQ(package.Repository(), &packages);
  EXPECT_EQ(package.JobRepository(), &jobs);

  ASSERT_TRUE(package.DeletePackages({"p-1", "p-2"}, "op-1", "c-1").ok());
  auto del = transfer_.Requests();
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].method, "DELETE");
  EXPECT_EQ(del[0].path, "/transfer_private/api/v1/packages");
  // The body is a bare JSON array of ids. Two plain strings in braces build an array, since
  // neither of them is a key and value pair.
  EXPECT_EQ(json::parse(del[0].body), (json{"p-1", "p-2"}));
  // The acting user goes out under the header name "operator", not the "operator_id" used towards
  // management; who acts and for which company are not in the body.
  EXPECT_EQ(del[0].Header("operator"), "op-1");
  EXPECT_EQ(del[0].Header("company_id"), "c-1");

  ASSERT_TRUE(mail.NotifyMailServerChange().ok());
  auto notice = notify_.Requests();
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].method, "POST");
  EXPECT_EQ(notice[0].path, "/notification_private/api/v1/mail_server_config");
  EXPECT_EQ(notice[0].body, "");

  // Overrides the standing 200 for one request only.
  transfer_.AnswerOnce("DELETE", "/transfer_private/api/v1/packages",
                       {403, {}, R"({"errno":106,"errmsg":"forbidden"})"});
  RpcStatus refused = package.DeletePackages({"p-1"}, "op-1", "c-1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(bll::FromRpcFailure(refused.failure()), bll::ErrForbidden);
  // The answer has no errmsg, so the resulting error must keep the status and errno and have an
  // empty message.
  notify_.AnswerOnce("POST", "/notification_private/api/v1/mail_server_config", {502, {}, R"({"errno":100})"});
  RpcStatus down = mail.NotifyMailServerChange();
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(bll::FromRpcFailure(down.failure()), (bll::Error{502, 100, ""}));
}

TEST_F(UseCasesTest, GetUsersStatusAsksForEachIdInOrder) {
  UserUseCase user = userUC();
  auto status = user.GetUsersStatus({"u-1", "u-2"});
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status->size(), 2u);
  EXPECT_EQ((*status)[1].user_id, "u-2");
  // An empty list isn't short-circuited: it still makes a request, the second one checked below.
  ASSERT_TRUE(user.GetUsersStatus({}).ok());
  auto asked = manager_.RequestsTo("GET", "/user_app_status");
  ASSERT_EQ(asked.size(), 2u);
  // The whole target is compared, so the order of the ids and the "&" after each of them, the last
  // included, are part of the expected format. With no ids, only the "?" remains.
  EXPECT_EQ(asked[0].target, kBase + "/user_app_status?user_id_list=u-1&user_id_list=u-2&");
  EXPECT_EQ(asked[1].target, kBase + "/user_app_status?");
}

// CreateUser writes the id only after a 200 answer, "" when it has none;
// the stand-in's answer comes from the row it inserted.
TEST_F(UseCasesTest, CreateUserWritesTheNewIdOnlyOnSuccess) {
  UserUseCase user = userUC();
  rpc::CreateUserReq req{"", "bea", "b@x.io", "bea1", "", "", 1, 0, "", "user-password-9z", ""};
  ASSERT_TRUE(user.CreateUser({}, req).ok());
  // Fatal on purpose: the id is put into the SQL below, and a wrong one would only give a
  // confusing count.
  ASSERT_EQ(req.user_id.size(), 24u);
  EXPECT_EQ(rows::Count(db(AdminDb::kZerin),
                        "SELECT COUNT(*) FROM user WHERE user_id = '" + req.user_id + "' AND user_name = 'bea'"),
            1);

  testing_util::FakeHttpServer bare;
  ASSERT_TRUE(bare.Start().ok());
  rpc::ManageRPC bareRpc(bare.BaseUrl());
  UserUseCase onBare(*users_, *workspaces_, *groups_, bareRpc);
  bare.AnswerOnce("POST", kBase + "/user", {200, {}, "{}"});
  // A marker value: afterwards "" proves that the field was overwritten, and "kept" that it was
  // left alone.
  req.user_id = "kept";
  ASSERT_TRUE(onBare.CreateUser({}, req).ok());
  EXPECT_EQ(req.user_id, "");

  req.user_id = "kept";
  bare.AnswerOnce("POST", kBase + "/user", {400, {}, R"({"errno":296,"errmsg":"The email is already in use"})"});
  RpcStatus refused = onBare.CreateUser({}, req);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(bll::FromRpcFailure(refused.failure()), (bll::Error{400, 296, "The email is already in use"}));
  // A refusal must leave the caller's request as it was.
  EXPECT_EQ(req.user_id, "kept");
}

TEST_F(UseCasesTest, CreateWorkspaceTakesTheIdFromTheAnswersProject) {
  WorkspaceUseCase ws = workspaceUC();
  m::Workspace w = sampleWorkspace("u-7");
  // Cleared so that the 24-character id checked below can only have come from the answer.
  w.id = "";
  // Covers the other value of the flag, which must be sent as 1; the table test covers 0.
  w.allow_pkg_level_expiration = true;
  ASSERT_TRUE(ws.CreateWorkspace({}, w).ok());
  ASSERT_EQ(w.id.size(), 24u);
  auto sent = manager_.RequestsTo("POST", "/projects");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  // When creating, the creator's id is also sent as user_id.
  EXPECT_EQ(body["user_id"], "u-7");
  EXPECT_EQ(body["allow_pkg_level_expiration"], 1);
  EXPECT_EQ(rows::Count(db(AdminDb::kZerin), "SELECT COUNT(*) FROM project WHERE id = '" + w.id + "'"), 1);

  testing_util::FakeHttpServer bare;
  ASSERT_TRUE(bare.Start().ok());
  rpc::ManageRPC bareRpc(bare.BaseUrl());
  WorkspaceUseCase onBare(*workspaces_, bareRpc);
  // Two ways for the id to be missing: no project in the answer at all, and a project without an
  // id. Both still count as success and leave the id empty.
  for (const char* answer : {R"({})", R"({"project":{"name":"x"}})"}) {
    SCOPED_TRACE(answer);
    bare.AnswerOnce("POST", kBase + "/projects", {200, {}, answer});
    w.id = "";
    ASSERT_TRUE(onBare.CreateWorkspace({}, w).ok());
    EXPECT_EQ(w.id, "");
  }
  // A marker that shows whether the refused call touched the id.
  w.id = "before";
  bare.AnswerOnce("POST", kBase + "/projects", {500, {}, R"({"errno":300,"errmsg":"Workspace not exist"})"});
  RpcStatus refused = onBare.CreateWorkspace({}, w);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(bll::FromRpcFailure(refused.failure()), bll::ErrWorkSpaceNotExist);
  EXPECT_EQ(w.id, "before");
}

// Sets just the two fields that these tests vary, the id and the security group; an empty `sg`
// stands for a user without a group.
m::User userOf(const std::string& id, const std::string& sg) {
  m::User u;
  u.id = id;
  u.security_group_id = sg;
  return u;
}

TEST_F(UseCasesTest, ClearUserDataWithNothingToClearMakesNoCall) {
  auto& zerin = db(AdminDb::kZerin);
  rows::User(zerin, "u-1", "ann", "c-1");
  rows::Workspace(zerin, "ws-1", "joined", "c-1");
  // The last argument is the member's role: 2 here, against 0 for the owner rows in the next test.
  // Only owned workspaces are deleted, so this row must cause no request.
  rows::Member(zerin, "pu-1", "ws-1", "u-1", 2);  // a member, not the owner
  ASSERT_TRUE(userUC().ClearUserData(userOf("u-1", "")).ok());
  EXPECT_TRUE(manager_.Requests().empty());
}

TEST_F(UseCasesTest, ClearUserDataStopsAtTheFirstRefusalKeepingTheGroup) {
  auto& zerin = db(AdminDb::kZerin);
  rows::Group(zerin, "sg-1", "g", "c-1");
  rows::User(zerin, "u-1", "ann", "c-1", "sg-1");
  // Three owned workspaces, so that a refusal of the second deletion leaves one that must never be
  // tried.
  for (const char* id : {"ws-1", "ws-2", "ws-3"}) {
    rows::Workspace(zerin, id, id, "c-1");
    rows::Member(zerin, std::string("pu-") + id, id, "u-1", 0);
  }
  // The number counts deletions over all ids of the route, so the second is refused whichever
  // workspace it is for.
  manager_.RefuseCall("DELETE", "/projects/:id", 2, 403, 176, "project creater can not be deleted");
  RpcStatus r = userUC().ClearUserData(userOf("u-1", "sg-1"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(bll::FromRpcFailure(r.failure()), (bll::Error{403, 176, "project creater can not be deleted"}));
  // Added up over the three ids because the test doesn't depend on the order of deletion: one
  // accepted and one refused make 2, and a third request would mean the loop had gone on.
  EXPECT_EQ(manager_.RequestsTo("DELETE", "/projects/ws-1").size() +
                manager_.RequestsTo("DELETE", "/projects/ws-2").size() +
                manager_.RequestsTo("DELETE", "/projects/ws-3").size(),
            2u);
  // Of three projects only the first deletion took effect, so the refused one and the untried one
  // remain.
  EXPECT_EQ(rows::Count(zerin, "SELECT COUNT(*) FROM project"), 2);
  // The group is cleared only after every deletion has succeeded, so a user whose clean-up stopped
  // halfway still has it.
  EXPECT_EQ(rows::Count(zerin, "SELECT COUNT(*) FROM user WHERE user_id = 'u-1' AND sg_id = 'sg-1'"), 1);

  // All deletions accepted: the group is cleared too.
  RpcStatus again = userUC().ClearUserData(userOf("u-1", "sg-1"));
  // The refusal applied to call 2 only. The repeat deletes the two projects left, so a clean-up
  // that stopped can simply be run again.
  ASSERT_TRUE(again.ok()) << again.status().ToString();
  EXPECT_EQ(rows::Count(zerin, "SELECT COUNT(*) FROM project"), 0);
  EXPECT_EQ(rows::Count(zerin, "SELECT COUNT(*) FROM user WHERE user_id = 'u-1' AND sg_id = ''"), 1);
}

// Start-up's one registry: each program gets its own instance set, and a
// part it needs but lacks stops the build.
TEST_F(UseCasesTest, RegistryBuildsEachProgramsInstances) {
  auto& zerin = db(AdminDb::kZerin);
  infras::repos::CompanyRepo companies(zerin, db(AdminDb::kReport), [] { return int64_t{0}; });
  infras::repos::BlacklistRepo blacklist(zerin);
  infras::repos::PackageRepo packages(zerin);
  infras::repos::PackageJobRepo package_jobs(zerin);
  infras::repos::FileRepo files(zerin);
  infras::repos::FileJobRepo file_jobs(zerin);
  infras::repos::SmtpServerRepo smtp(db(AdminDb::kZerin), [] { return int64_t{0}; });
  infras::repos::LoginRepo login(manager_.BaseUrl());
  infras::repos::ExportStateRepo export_states;
  infras::repos::DeleteCompanyStateRepo states;
  RedisDeletionProgress progress(states);
  WorkQueues queues;
  ExportTaskStore registry;
  infras::repos::BackgroundRepo admins(db(AdminDb::kAdmin), zerin);
  infras::repos::CaptchaRepo captchas;
  infras::repos::OperationLogRepo logs(db(AdminDb::kLog));
  infras::repos::TaskRepo tasks(zerin);
  infras::repos::PasswordRepo passwords(manager_.BaseUrl());
  infras::repos::PicRepo pics;
  infras::repos::TokenRepo tokens("key", [] { return int64_t{0}; });
  // Holds plain pointers to the locals above, which must outlive every set of use cases built from
  // it.
  UseCaseDeps d;
  d.blacklist = &blacklist;
  d.companies = &companies;
  d.files = &files;
  d.file_jobs = &file_jobs;
  d.packages = &packages;
  d.package_jobs = &package_jobs;
  d.groups = &*groups_;
  d.server_config = &*configs_;
  d.smtp = &smtp;
  d.login = &login;
  d.users = &*users_;
  d.workspaces = &*workspaces_;
  d.zones = &*zones_;
  d.export_states = &export_states;
  d.main_db = &zerin;
  d.delete_progress = &progress;
  d.queues = &queues;
  d.export_registry = &registry;
  d.manage = &*manage_;
  d.transfer = &*transfer_rpc_;
  d.notify = &*notify_rpc_;
  d.now = [] { return int64_t{0}; };
  // The administrator-side parts set further down are still absent. The build must return an error
  // that names the first one it misses, not a set with null parts.
  auto missing = BuildUseCases(d, Program::kAdmin);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "use cases: no administrator repository");
  d.admins = &admins;
  d.captchas = &captchas;
  d.logs = &logs;
  d.tasks = &tasks;
  d.passwords = &passwords;
  d.pics = &pics;
  d.tokens = &tokens;

  auto admin = BuildUseCases(d, Program::kAdmin);
  ASSERT_TRUE(admin.ok()) << admin.status().ToString();
  const UseCases& a = **admin;
  // A use case that belongs to the other program is left empty, even though its repository, here
  // `login`, was supplied.
  EXPECT_FALSE(a.LoginUC.has_value());
  ASSERT_TRUE(a.SmtpServerUC.has_value());
  // The address checks from here on show that each use case is wired to the instance passed in,
  // which would catch two dependencies being mixed up.
  EXPECT_EQ(a.SmtpServerUC->Repository(), &smtp);
  EXPECT_EQ(a.UserUC.Repository(), &*users_);
  EXPECT_EQ(a.WorkspaceUC.Repository(), &*workspaces_);
  EXPECT_EQ(a.CompanyUC.Repository(), &companies);
  EXPECT_EQ(a.FileUC.JobRepository(), &file_jobs);
  EXPECT_EQ(a.PackageUC.JobRepository(), &package_jobs);
  EXPECT_EQ(a.TokenUC.Repository(), &tokens);
  EXPECT_EQ(a.ExportUC.States(), &export_states);

  // The company program must build without the mail parts, whereas the same set must now fail for
  // the administrator program.
  d.notify = nullptr;
  d.smtp = nullptr;
  auto company = BuildUseCases(d, Program::kCompany);
  ASSERT_TRUE(company.ok()) << company.status().ToString();
  EXPECT_FALSE((*company)->SmtpServerUC.has_value());
  ASSERT_TRUE((*company)->LoginUC.has_value());
  EXPECT_EQ((*company)->LoginUC->Repository(), &login);
  EXPECT_FALSE(BuildUseCases(d, Program::kAdmin).ok());
  // The login repository is required by the company program, and its absence must be reported by
  // name.
  d.login = nullptr;
  EXPECT_EQ(BuildUseCases(d, Program::kCompany).status().message(), "use cases: no login repository");
}

}  // namespace
}  // namespace bll
