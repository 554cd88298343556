// POST /files/:id/transfer through the running program: the file job, the
// pending segments, the busy rule, quota and permission answers, the bit
// rate, the task row and storage URL, and the mapping of the zone's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "transfer/api/tests/transfer_harness.h"
#include "transfer/models/tables.h"

namespace transfer::api::testing {
namespace {

using nlohmann::json;

constexpr char kUploader[] = "5c0000000000000000000010";
constexpr char kReceiver[] = "5c0000000000000000000020";
constexpr char kPackage[] = "5e0000000000000000000001";
constexpr char kFile[] = "5d0000000000000000000001";
constexpr uint64_t kSeg = 52428800;

class TransferRouteTest : public TransferProcessTest {
 protected:
  void SetUp() override {
    TransferProcessTest::SetUp();
    if (HasFatalFailure()) return;
    scriptZone();
    StartDefault();
    if (HasFatalFailure()) return;
    seed();
  }

  // A package of one 3-segment file (the last segment half a segment), its
  // upload job and one receiver's download job.
  void seed(int upload_job_state = 0) {
    models::Package p;
    p.id = kPackage;
    p.project_id = kProjectId;
    p.title = "t";
    p.num_files = 1;
    ASSERT_TRUE(models::PackageTable().Insert(db(), p).ok());
    for (auto [user, op, state] : {std::tuple{kUploader, 1, upload_job_state}, std::tuple{kReceiver, 2, 0}}) {
      models::PackageJob j;
      j.id = std::string("5f00000000000000000000") + (op == 1 ? "01" : "02");
      j.package_id = kPackage;
      j.operation = op;
      j.user_id = user;
      j.state = state;
      ASSERT_TRUE(models::PackageJobTable().Insert(db(), j).ok());
    }
    models::File f;
    f.id = kFile;
    f.package_id = kPackage;
    f.project_id = kProjectId;
    f.name = "f.bin";
    f.size = 2 * kSeg + kSeg / 2;
    f.num_segs = 3;
    f.seg_avg_size = kSeg;
    ASSERT_TRUE(models::FileTable().Insert(db(), f).ok());
  }

  // The zone accepts every upload and download with the request's task id.
  void scriptZone() {
    for (const char* route : {"/zone/api/v1/upload", "/zone/api/v1/download"}) {
      zone_.AnswerWith("POST", route, [](const testing_util::RecordedRequest& r) {
        auto req = json::parse(r.body, nullptr, false);
        json rsp{{"task_id", req.value("task_id", "")},
                 {"max_bitrate", req.value("max_bitrate", 0)},
                 {"host", "10.0.0.9"},
                 {"port", 7001},
                 {"storage_url", std::string("fs://") + kZoneId + "/node-1/" + kFile},
                 {"kesto_backend", req.value("kesto_backend", 0)}};
        return testing_util::FakeReply{200, {}, rsp.dump()};
      });
    }
    zone_.Answer("POST", "/zone/api/v1/tasks/stop", {200, {}, "null"});
  }

  platform::http::ClientResponse transfer(const std::string& user, const json& body) {
    return CallAsUser(user, "POST", std::string("/zerin/api/v1/files/") + kFile + "/transfer", body.dump());
  }
  platform::http::ClientResponse upload(const json& extra = json::object()) {
    json b{{"operation", "upload"}};
    b.update(extra);
    return transfer(kUploader, b);
  }

  // The file job of a user, read from the database.
  models::FileJob fileJob(const std::string& user, int op) {
    auto j = models::GetFileJob(db(), user, kFile, op);
    EXPECT_TRUE(j.ok()) << j.status().ToString();
    return j.ok() ? *j : models::FileJob{};
  }
  void setFileJob(const std::string& user, int op, int state, const std::string& segs) {
    auto r = db().Exec(
        "UPDATE `file_job` SET `state` = ?, `segs_state_bitmap` = ? WHERE `user_id` = ? AND "
        "`file_id` = ? AND `operation` = ?",
        state, segs, user, kFile, op);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    ASSERT_TRUE(redis().Del("zerin:filejobs").ok());  // the run-time record is rebuilt from the row
  }
  json lastZoneRequest(const std::string& route) {
    auto reqs = zone_.RequestsTo("POST", "/zone/api/v1" + route);
    return reqs.empty() ? json() : json::parse(reqs.back().body);
  }
  static int errnoOf(const platform::http::ClientResponse& r) {
    auto j = json::parse(r.body, nullptr, false);
    return j.is_object() ? j.value("errno", -1) : -1;
  }
};

// Catches: a task row missing or without the zone's task id, the storage URL
// not kept, a wrong segment list or size sent to the zone, the default bit
// rate not applied.
TEST_F(TransferRouteTest, UploadStartsATaskAtTheZone) {
  auto r =
      Call("POST", std::string("/zerin/api/v1/files/") + kFile + "/transfer", R"({"operation":"upload"})",
           {{"x-us-authtype", "app"}, {"x-us-token", std::string(kUploader) + "_t"}, {"X-Real-Ip", "198.51.100.7"}});
  ASSERT_EQ(r.status, 200) << r.body << Log();
  auto body = json::parse(r.body);
  const std::string f = kFile;
  EXPECT_EQ(body["segs"], json::array({f + "-1", f + "-2", f + "-3"}));
  EXPECT_EQ(body["host"], "10.0.0.9");
  EXPECT_EQ(body["port"], 7001);
  EXPECT_FALSE(body.contains("token"));

  json sent = lastZoneRequest("/upload");
  EXPECT_EQ(sent["Size"], 2 * kSeg + kSeg / 2);
  EXPECT_EQ(sent["max_bitrate"], 1073741824);
  EXPECT_EQ(sent["manage_center_codename"], kCodename);
  EXPECT_EQ(sent["file"]["Id"], kFile);
  EXPECT_EQ(sent["file"]["SegStartNo"], 1);
  EXPECT_EQ(sent["file"]["NumSegs"], 3);

  auto task = models::GetTask(db(), sent["task_id"].get<std::string>());
  ASSERT_TRUE(task.ok()) << task.status().ToString();
  EXPECT_EQ(task->zone_id, kZoneId);
  EXPECT_EQ(task->operation, 1);
  EXPECT_EQ(task->state, 0);
  EXPECT_EQ(task->peer_ip, "198.51.100.7");
  EXPECT_EQ(task->allocated_bitrate, 1073741824u);
  auto file = models::GetFile(db(), kFile);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->storage, std::string("fs://") + kZoneId + "/node-1/" + kFile);
  EXPECT_EQ(fileJob(kUploader, 1).state, 0);
}

// Catches: no operation-log row for the first upload, or one for an upload
// already under way.
TEST_F(TransferRouteTest, OperationLogOfTheFirstTransfer) {
  auto r = upload();
  ASSERT_EQ(r.status, 200);
  std::vector<models::LogOperation> rows;
  for (int i = 0; i < 1000 && rows.empty(); ++i) {
    auto got = models::LogOperationTable().Find().All(db());
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    rows = *got;
    if (rows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].operator_id, kUploader);
  EXPECT_EQ(rows[0].action, 5);
  EXPECT_EQ(rows[0].details, "upload");
  EXPECT_EQ(rows[0].project_id, kProjectId);
  EXPECT_EQ(rows[0].company_id, "company-1");
  EXPECT_EQ(json::parse(rows[0].data), json::parse(r.body));

  ASSERT_TRUE(db().Exec("UPDATE `package_job` SET `state` = 1 WHERE `operation` = 1").ok());
  ASSERT_EQ(upload().status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto got = models::LogOperationTable().Find().All(db());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 1u);
}

// Catches: finished segments sent again, or counted in the size.
TEST_F(TransferRouteTest, UploadSendsOnlyPendingSegments) {
  ASSERT_EQ(upload().status, 200);
  setFileJob(kUploader, 1, 3, "0b010");
  auto r = upload();
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string f = kFile;
  EXPECT_EQ(json::parse(r.body)["segs"], json::array({f + "-1", f + "-3"}));
  EXPECT_EQ(lastZoneRequest("/upload")["Size"], kSeg + kSeg / 2);
  // Everything finished: the zone is still asked, with nothing to send.
  setFileJob(kUploader, 1, 3, "0b111");
  r = upload();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(lastZoneRequest("/upload")["Size"], 0);
  EXPECT_TRUE(lastZoneRequest("/upload")["segments"].empty());
}

// Catches: a busy count that refuses forever or never, and a new task
// started while the old ones still run at the zone.
TEST_F(TransferRouteTest, BusyUploadRefusedTwiceThenStopsTheOldTasks) {
  ASSERT_EQ(upload().status, 200);
  const std::string first_task = lastZoneRequest("/upload")["task_id"];
  setFileJob(kUploader, 1, 1, "");
  const int want[] = {403, 403, 200, 403, 403, 200};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i + 1);
    auto r = upload();
    EXPECT_EQ(r.status, want[i]) << r.body;
    if (want[i] == 403) {
      EXPECT_EQ(errnoOf(r), 115);
    }
    if (i == 2) {
      auto stops = zone_.RequestsTo("POST", "/zone/api/v1/tasks/stop");
      ASSERT_EQ(stops.size(), 1u);
      EXPECT_NE(stops[0].body.find(first_task), std::string::npos) << stops[0].body;
    }
  }
  EXPECT_EQ(zone_.RequestsTo("POST", "/zone/api/v1/upload").size(), 3u);
}

// Catches: quota refusals not passed on, a check made for a started upload.
TEST_F(TransferRouteTest, QuotaAnswersOfTheManagementService) {
  const std::string check = "/manager_private/api/v1/check_op";
  manage_.Answer("GET", check, {200, {}, R"({"ret":-1})"});
  auto r = upload();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errnoOf(r), 112);
  auto asked = manage_.RequestsTo("GET", check);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].QueryParam("user_id"), kCreatorId);  // the creator's quota, not the caller's
  EXPECT_EQ(asked[0].QueryParam("op_type"), "1");
  EXPECT_EQ(asked[0].QueryParam("size"), std::to_string(2 * kSeg + kSeg / 2));
  manage_.Answer("GET", check, {200, {}, R"({"ret":7})"});
  r = upload();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["errmsg"], "check transfer failed, ret:7");

  // A started upload is not checked again.
  ASSERT_TRUE(db().Exec("UPDATE `package_job` SET `state` = 1 WHERE `operation` = 1").ok());
  manage_.Answer("GET", check, {200, {}, R"({"ret":-1})"});
  EXPECT_EQ(upload().status, 200);

  // Downloads are checked whatever the package job's state.
  ASSERT_EQ(upload().status, 200);  // the file has a storage URL and an upload job
  manage_.Answer("GET", check, {200, {}, R"({"ret":-2})"});
  r = transfer(kReceiver, {{"operation", "download"}, {"segs", {std::string(kFile) + "-1"}}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errnoOf(r), 110);
}

// Catches: quota_check off or the customer-installed mode still refusing.
TEST_F(TransferRouteTest, QuotaNotEnforcedWhenSwitchedOffOrEnterprise) {
  manage_.Answer("GET", "/manager_private/api/v1/check_op", {200, {}, R"({"ret":-1})"});
  for (const char* extra : {"[global]\nquota_check = false\n", "[global]\nmode = enterprise\n"}) {
    SCOPED_TRACE(extra);
    StopTransfer();
    WriteProfile(extra);
    StartTransfer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(upload().status, 200);
  }
}

// Catches: a permission that forbids the direction not honoured, the
// transport checked before membership, and the smallest rate not chosen.
TEST_F(TransferRouteTest, PermissionMembershipAndBitRate) {
  const std::string perm = std::string("/manager_private/api/v1/projects/") + kProjectId + "/members/permission";
  manage_.Answer("GET", perm, {200, {}, R"({"permission":{"operation":2,"upload_max_bps":5000}})"});
  auto r = upload();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(errnoOf(r), 106);

  manage_.Answer("GET", perm, {200, {}, R"({"permission":{"operation":1,"upload_max_bps":5000}})"});
  r = upload({{"max_bitrate", 8000}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(lastZoneRequest("/upload")["max_bitrate"], 5000);

  manage_.Answer("GET", "/manager_private/api/v1/chk_project_user", {200, {}, "[0]"});
  r = upload({{"kesto_backend", 2}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errnoOf(r), 300);
  manage_.Answer("GET", "/manager_private/api/v1/chk_project_user", {200, {}, "[1]"});
  r = upload({{"kesto_backend", 2}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errnoOf(r), 107);
  EXPECT_EQ(upload({{"operation", "Upload"}}).status, 400);
}

// Catches: the zone's refusal of our token shown to the client as its own
// 401, a zone error not passed on, and a lost zone mapped differently than
// the directions say.
TEST_F(TransferRouteTest, ZoneAnswersMapped) {
  ASSERT_EQ(upload().status, 200);  // storage URL and upload file job for the downloads
  const json down{{"operation", "download"}, {"segs", {std::string(kFile) + "-1"}}};
  struct Case {
    const char* name;
    testing_util::FakeReply reply;
    int up_status, up_errno, down_status, down_errno;
  } cases[] = {
      {"token refused", {401, {}, R"({"errno":101,"errmsg":"unauthorized"})"}, 500, 150, 500, 150},
      {"no node", {500, {}, R"({"errno":148,"errmsg":"node not found"})"}, 500, 148, 500, 148},
      {"not a zone answer", {502, {}, "<html>", "text/html"}, 500, 150, 500, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zone_.Answer("POST", "/zone/api/v1/upload", c.reply);
    zone_.Answer("POST", "/zone/api/v1/download", c.reply);
    auto u = upload();
    EXPECT_EQ(u.status, c.up_status);
    EXPECT_EQ(errnoOf(u), c.up_errno);
    auto d = transfer(kReceiver, down);
    EXPECT_EQ(d.status, c.down_status);
    EXPECT_EQ(errnoOf(d), c.down_errno);
  }
}

// Catches: a zone task left running without a task row (nothing could ever
// end it) and the failure reported as success.
TEST_F(TransferRouteTest, TaskRowNotCreatedStopsTheZoneTask) {
  ASSERT_EQ(upload().status, 200);
  const std::string taken = lastZoneRequest("/upload")["task_id"];
  zone_.Answer("POST", "/zone/api/v1/upload",
               {200, {}, json{{"task_id", taken}, {"host", "h"}, {"port", 1}, {"max_bitrate", 1}}.dump()});
  auto r = upload();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(errnoOf(r), 151);
  auto stops = zone_.RequestsTo("POST", "/zone/api/v1/tasks/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].body.find(taken), std::string::npos);
}

// Catches: a package deletion that commits while the zone starts an upload
// leaving that upload's task unstopped and its stored data undeleted (the
// route wrote the storage URL and the task after the deletion read them).
TEST_F(TransferRouteTest, DeletionDuringTheZonesUploadAnswerStopsAndDeletesIt) {
  std::mutex mu;
  std::condition_variable cv;
  bool deleted = false;
  zone_.AnswerWith("POST", "/zone/api/v1/upload", [&](const testing_util::RecordedRequest& r) {
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return deleted; });
    }
    auto req = json::parse(r.body, nullptr, false);
    json rsp{{"task_id", req.value("task_id", "")},
             {"max_bitrate", 1},
             {"host", "10.0.0.9"},
             {"port", 7001},
             {"storage_url", std::string("fs://") + kZoneId + "/node-1/" + kFile}};
    return testing_util::FakeReply{200, {}, rsp.dump()};
  });
  zone_.Answer("DELETE", "/zone/api/v1/files", {200, {}, "null"});

  platform::http::ClientResponse answer;
  std::thread uploader([&] { answer = upload(); });
  ASSERT_TRUE(zone_.WaitForRequests(1, std::chrono::seconds(20)));
  auto del = CallInternal("DELETE", "/transfer_private/api/v1/packages", json::array({kPackage}).dump());
  {
    std::lock_guard lock(mu);
    deleted = true;
  }
  cv.notify_all();
  uploader.join();
  ASSERT_EQ(del.status, 200) << del.body;

  EXPECT_EQ(answer.status, 404) << answer.body;
  const std::string task_id = lastZoneRequest("/upload")["task_id"];
  auto stops = zone_.RequestsTo("POST", "/zone/api/v1/tasks/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].body.find(task_id), std::string::npos);
  auto deletions = zone_.RequestsTo("DELETE", "/zone/api/v1/files");
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_NE(deletions[0].body.find(std::string("fs://") + kZoneId + "/node-1/" + kFile), std::string::npos);
  EXPECT_TRUE(models::IsNotExist(models::GetTask(db(), task_id).status())) << "no task row of a void upload";
}

// Catches: downloads that move nothing calling the zone, resumed downloads
// counting the first segment, a lost uploader, and the wrong uploader sent.
TEST_F(TransferRouteTest, DownloadRules) {
  auto r = transfer(kReceiver, {{"operation", "download"}, {"segs", {std::string(kFile) + "-1"}}});
  EXPECT_EQ(r.status, 500);  // no upload yet: no upload file job
  EXPECT_EQ(json::parse(r.body)["errmsg"], "no upload file job");
  ASSERT_EQ(upload().status, 200);

  const std::string f = kFile;
  manage_.Reset();
  ScriptManageDefaults();
  r = transfer(kReceiver, {{"operation", "download"}, {"segs", {f + "-2", f + "-3"}}, {"done_segs", {f + "-1"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["segs"], json::array({f + "-2", f + "-3"}));
  json sent = lastZoneRequest("/download");
  EXPECT_EQ(sent["UploaderId"], kUploader);
  EXPECT_EQ(sent["segments"], json::array({f + "-2", f + "-3"}));
  // The failed request above made the job: it is resumed, so the first
  // requested segment is not counted; a reset counts it again.
  auto checks = manage_.RequestsTo("GET", "/manager_private/api/v1/check_op");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].QueryParam("size"), std::to_string(kSeg / 2));
  EXPECT_EQ(fileJob(kReceiver, 2).segs_state_bitmap, "0b1");
  manage_.Reset();
  ScriptManageDefaults();
  ASSERT_EQ(transfer(kReceiver, {{"operation", "download"}, {"segs", {f + "-2", f + "-3"}}, {"reset", 1}}).status, 200);
  checks = manage_.RequestsTo("GET", "/manager_private/api/v1/check_op");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].QueryParam("size"), std::to_string(kSeg + kSeg / 2));
  EXPECT_EQ(fileJob(kReceiver, 2).segs_state_bitmap, "");

  // Nothing asked for: the job is finished and the zone is not called.
  const size_t calls = zone_.RequestsTo("POST", "/zone/api/v1/download").size();
  r = transfer(kReceiver, {{"operation", "download"}, {"segs", json::array()}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(zone_.RequestsTo("POST", "/zone/api/v1/download").size(), calls);
  EXPECT_EQ(fileJob(kReceiver, 2).state, 2);
  // No download job for the uploader.
  EXPECT_EQ(transfer(kUploader, {{"operation", "download"}, {"segs", {f + "-1"}}}).status, 404);
}

// Catches: use_manage_rpc off failing every transfer instead of using the
// local zone row.
TEST_F(TransferRouteTest, WithoutManagementLookupsTheLocalZoneRowServes) {
  StopTransfer();
  WriteProfile("[rpc]\nuse_manage_rpc = false\n");
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  manage_.Answer("GET", "/manager_private/api/v1/zones/" + std::string(kZoneId), {500, {}, "{}"});
  auto r = upload();
  ASSERT_EQ(r.status, 200) << r.body;
  r = transfer(kReceiver, {{"operation", "download"}, {"segs", {std::string(kFile) + "-1"}}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(manage_.RequestsTo("GET", "/manager_private/api/v1/zones/" + std::string(kZoneId)).empty());
}

}  // namespace
}  // namespace transfer::api::testing
