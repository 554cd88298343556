// The export handlers of the admin program, as a process with its worker
// on MariaDB and Redis: start, poll and cancel over HTTP, the saved
// workbooks read back from the report directory (with and without a
// trailing "/"), failures shown in the progress record, and refused bodies.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "admin/tests/reports_fixture.h"
#include "infras/repos/tests/rows.h"
#include "platform/http/client.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/xlsx_reader.h"

namespace admin::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing_util::AdminDb;
using testing_util::reports::kStart;

class ExportsTest : public ReportsProcessTest {
 protected:
  std::string start(const std::string& kind, const json& body) {
    auto a = Json("POST", "/zerin/" + kind + "/export", body);
    EXPECT_EQ(a.status, 200) << a.body;
    std::string id = a.body.value("export_task_id", "");
    EXPECT_EQ(id.size(), 24u) << a.body;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    return id;
  }
  // Polls until the export is done or failed; the last answer.
  Answer waitDone(const std::string& id) {
    Answer a;
    for (int i = 0; i < 600; ++i) {
      a = Get("/zerin/export_tasks/" + id);
      if (a.status == 200 && (a.body.at("state") == 2 || a.body.at("errno") != 0)) return a;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "export " << id << " did not end: " << a.body;
    return a;
  }
  // 600 more file jobs: a file export of them all takes about 3 s (5 ms a
  // row).
  void manyFileJobs() {
    for (int i = 0; i < 600; ++i) {
      infras::repos::rows::FileJob(db(AdminDb::kZerin), "many" + std::to_string(i), "f1", "p1", "m" + std::to_string(i),
                                   2, kStart + 50);
    }
  }
  // Polls until the export shows progress; the last answer.
  Answer waitProgress(const std::string& id) {
    Answer a;
    for (int i = 0; i < 1000; ++i) {
      a = Get("/zerin/export_tasks/" + id);
      if (a.status == 200 && a.body.at("progress") > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return a;
  }
  // Starts a file export of every job and kills the program once the
  // export shows progress, its record at errno 0; the export's id.
  std::string killMidExport() {
    const std::string id = start("file_jobs", kAll);
    Answer running = waitProgress(id);
    EXPECT_EQ(running.status, 200);
    if (running.status == 200) {
      EXPECT_EQ(running.body.at("errno"), 0);
    }
    Signal(SIGKILL);
    EXPECT_EQ(WaitExit(), -1);
    return id;
  }
  static std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().string());
    return out;
  }
  std::string reportDir() const { return confDir().path() + "/report"; }
  const json kAll = {{"end", kStart + 1000}};
};

// Catches: a record of other keys or values; a url not naming the saved
// file, or naming it by the task id alone; the file elsewhere than the
// report directory; the offset not applied; a header-only export of no
// jobs not saved.
TEST_F(ExportsTest, PackageExportEndsWithItsWorkbook) {
  StartWith();
  json body = kAll;
  body["timeoffset"] = 28800;
  body["workspace"] = "w1";
  const std::string id = start("package_jobs", body);
  Answer done = waitDone(id);
  ASSERT_EQ(done.body.at("state"), 2) << done.body;
  auto files = filesIn(reportDir());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = fs::path(files[0]).filename().string();
  EXPECT_NE(name, id + ".xlsx");
  EXPECT_EQ(name.rfind(id + "-", 0), 0u) << name;
  EXPECT_EQ(done.body.dump(),
            json({{"state", 2}, {"progress", 100}, {"url", "assets/transfer_report/" + name}, {"errno", 0}}).dump());
  auto book = testing_util::ReadXlsx(files[0]);
  ASSERT_TRUE(book.ok()) << book.status().ToString();
  EXPECT_EQ(book->Text("A1"), "Package");
  EXPECT_EQ(book->cells.at("P1").fill, "000000");
  EXPECT_EQ(book->Row(2, 4), (std::vector<std::string>{"Plans", "alice", "name-of-c1", "Design"}));
  EXPECT_EQ(book->Text("I2"), "2019-7-5 08:03:09");
  EXPECT_EQ(book->Text("K2"), "1h1m1s");
  EXPECT_EQ(book->LastRow(), 4);

  const std::string nothing = start("package_jobs", {{"beg", 1}, {"end", 2}});
  Answer empty = waitDone(nothing);
  EXPECT_EQ(empty.body.at("state"), 2);
  EXPECT_EQ(empty.body.at("progress"), 100);
  std::string url = empty.body.at("url");
  auto header = testing_util::ReadXlsx(reportDir() + "/" + url.substr(url.rfind('/') + 1));
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->LastRow(), 1);
}

// Catches: a report directory without "/" writing beside it, and two
// exports at once mixing their rows or records.
TEST_F(ExportsTest, SideBySideIntoADirectoryWithoutSlash) {
  const std::string dir = confDir().path() + "/plain";
  fs::create_directories(dir);
  StartWith("[static_path]\nreportpath = " + dir + "\n");
  const std::string pkg = start("package_jobs", kAll);
  const std::string file = start("file_jobs", kAll);
  Answer a = waitDone(pkg);
  Answer b = waitDone(file);
  ASSERT_EQ(a.body.at("state"), 2);
  ASSERT_EQ(b.body.at("state"), 2);
  ASSERT_EQ(filesIn(dir).size(), 2u);
  for (const auto& [answer, first, rows] : {std::tuple{a, "Package", 5}, std::tuple{b, "File", 5}}) {
    std::string url = answer.body.at("url");
    auto book = testing_util::ReadXlsx(dir + "/" + url.substr(url.rfind('/') + 1));
    ASSERT_TRUE(book.ok()) << url;
    EXPECT_EQ(book->Text("A1"), first);
    EXPECT_EQ(book->LastRow(), rows);
  }
  for (const auto& f : filesIn(confDir().path())) {
    EXPECT_NE(fs::path(f).extension(), ".xlsx") << "a report beside its directory: " << f;
  }
}

// Catches: a failure reported as success or as a vanished task, and a
// file export of a missing workspace writing rows.
TEST_F(ExportsTest, FailuresShowErrno100) {
  StartWith();
  json ws = kAll;
  ws["workspace"] = "nowhere";
  Answer missing = waitDone(start("file_jobs", ws));
  EXPECT_EQ(missing.body.dump(), R"({"state":1,"progress":0,"url":"","errno":100})");
  Answer header = waitDone(start("package_jobs", ws));
  EXPECT_EQ(header.body.at("state"), 2);

  infras::repos::rows::Sql(db(AdminDb::kZerin), "RENAME TABLE `package_job` TO `package_job_away`");
  Answer broken = waitDone(start("package_jobs", kAll));
  infras::repos::rows::Sql(db(AdminDb::kZerin), "RENAME TABLE `package_job_away` TO `package_job`");
  EXPECT_EQ(broken.body.dump(), R"({"state":1,"progress":0,"url":"","errno":100})");
  EXPECT_EQ(filesIn(reportDir()).size(), 1u) << "only the header-only workbook";
}

// Catches: an unknown id answered otherwise than 404/108 (cancel and
// poll: a cancel that changes nothing is no success); a cancelled export
// keeping its record or leaving a file.
TEST_F(ExportsTest, Cancel) {
  for (int i = 0; i < 400; ++i) {
    infras::repos::rows::FileJob(db(AdminDb::kZerin), "many" + std::to_string(i), "f1", "p1", "m" + std::to_string(i),
                                 2, kStart + 50);
  }
  StartWith();
  auto unknown = CallAs(token_, "DELETE", "/admin/api/v1/zerin/export_tasks/0123456789abcdef01234567");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"errno":108,"errmsg":"task id not exist!"})");
  auto poll = Get("/zerin/export_tasks/0123456789abcdef01234567");
  EXPECT_EQ(poll.status, 404);
  EXPECT_EQ(poll.body.dump(), R"({"errno":108,"errmsg":"task id not exist!"})");

  const std::string id = start("file_jobs", kAll);
  // Running: state 1 with progress on its way (5 ms a row).
  Answer running;
  for (int i = 0; i < 400; ++i) {
    running = Get("/zerin/export_tasks/" + id);
    if (running.status == 200 && running.body.at("progress") > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(running.status, 200);
  EXPECT_EQ(running.body.at("state"), 1);
  EXPECT_LT(running.body.at("progress"), 100);
  auto cancel = CallAs(token_, "DELETE", "/admin/api/v1/zerin/export_tasks/" + id);
  EXPECT_EQ(cancel.status, 200);
  int status = 200;
  for (int i = 0; i < 300 && status == 200; ++i) {
    status = Get("/zerin/export_tasks/" + id).status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(filesIn(reportDir()).empty());
}

// Catches: the export of a killed program shown as running (state 1, its
// last progress, errno 0) after the restart until its record expires, and
// its cancel answered 200 while nothing runs it; a finished export's
// record touched by the restart.
TEST_F(ExportsTest, ExportOfAKilledProgramIsFailedAfterTheRestart) {
  manyFileJobs();
  StartWith();
  const std::string done = start("package_jobs", kAll);
  ASSERT_EQ(waitDone(done).body.at("state"), 2);
  const std::string id = killMidExport();
  if (HasFailure()) return;

  StartWith();
  Answer failed = Get("/zerin/export_tasks/" + id);
  ASSERT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body.at("state"), 1);
  EXPECT_EQ(failed.body.at("errno"), 100) << failed.body;
  const int64_t progress = failed.body.at("progress");
  EXPECT_GT(progress, 0);
  EXPECT_LT(progress, 100);
  EXPECT_NE(Output().find("export " + id + " was left running by an earlier run"), std::string::npos) << Output();
  auto cancel = CallAs(token_, "DELETE", "/admin/api/v1/zerin/export_tasks/" + id);
  EXPECT_EQ(cancel.status, 404);
  EXPECT_EQ(cancel.body, R"({"errno":108,"errmsg":"task id not exist!"})");
  // Polled again, the failed record stays as it is.
  Answer again = Get("/zerin/export_tasks/" + id);
  EXPECT_EQ(again.body.dump(), failed.body.dump());
  Answer finished = Get("/zerin/export_tasks/" + done);
  EXPECT_EQ(finished.body.at("state"), 2);
  EXPECT_EQ(finished.body.at("errno"), 0);
}

// Catches: the export of an instance killed while another instance runs
// left "running" until its record expires because the killed one never
// restarts on its address; the take-over made by an instance that only
// restarts, or before the lease lapsed.
TEST_F(ExportsTest, ExportOfAKilledInstanceIsFailedByAnotherInstance) {
  manyFileJobs();
  const std::string lease = "[redis]\ntask_lease_seconds = 1\n";
  // The other instance: the same profile on another port, in a
  // configuration directory of its own.
  testing_util::TempDir other_dir;
  const int other_port = testing_util::FreeLoopbackPort();
  std::string profile = ProfileText(lease);
  const std::string mine = "127.0.0.1:" + std::to_string(port());
  ASSERT_NE(profile.find(mine), std::string::npos);
  WriteProfile(profile);
  profile.replace(profile.find(mine), mine.size(), "127.0.0.1:" + std::to_string(other_port));
  std::ofstream(other_dir.File("profile.ini")) << profile;
  testing_util::ChildProcess other({Binary(), "--conf-dir", other_dir.path()}, other_dir.path(),
                                   other_dir.File("program.log"));
  ASSERT_TRUE(other.WaitForOutput("listening on port", std::chrono::seconds(30))) << other.Output();
  ASSERT_TRUE(Start()) << Output();
  auto poll_other = [&](const std::string& id) {
    platform::http::ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(other_port) + "/admin/api/v1/zerin/export_tasks/" + id;
    r.headers.emplace("Authorization", "Bearer " + token_);
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    return rsp.ok() ? nlohmann::json::parse(rsp->body, nullptr, false) : nlohmann::json();
  };

  const std::string id = killMidExport();
  if (HasFailure()) return;

  // The other instance notices once the lease has lapsed.
  nlohmann::json seen;
  for (int i = 0; i < 300; ++i) {
    seen = poll_other(id);
    if (seen.is_object() && seen.value("errno", 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(seen.is_object()) << other.Output();
  EXPECT_EQ(seen.at("state"), 1);
  EXPECT_EQ(seen.at("errno"), 100) << seen.dump() << other.Output();
  const int64_t progress = seen.at("progress");
  EXPECT_GT(progress, 0);
  EXPECT_LT(progress, 100);
  EXPECT_NE(other.Output().find("export " + id + " was left running by instance admin@"), std::string::npos)
      << other.Output();
  // The record stays as marked.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(poll_other(id).dump(), seen.dump());
}

// Catches: a body that does not bind queued anyway, or answered with
// another status or text.
TEST_F(ExportsTest, RefusedBodies) {
  StartWith();
  auto syntax =
      CallBody("POST", "/admin/api/v1/zerin/package_jobs/export", "{", {{"Authorization", "Bearer " + token_}});
  EXPECT_EQ(syntax.status, 400);
  EXPECT_NE(syntax.body.find(R"("errno":107,"errmsg":"code=400, message=Syntax error)"), std::string::npos)
      << syntax.body;
  auto type = Json("POST", "/zerin/file_jobs/export", {{"beg", "yesterday"}});
  EXPECT_EQ(type.status, 400);
  EXPECT_NE(type.body.value("errmsg", "").find("field=beg"), std::string::npos) << type.body;
  auto users = Json("POST", "/zerin/file_jobs/export", {{"users", "u1"}});
  EXPECT_EQ(users.status, 400);
  EXPECT_TRUE(filesIn(reportDir()).empty());
}

}  // namespace
}  // namespace admin::testing
