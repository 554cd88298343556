// The export handlers of the admin program, as a process with its worker
// on MariaDB and Redis: start, poll and cancel over HTTP, the saved
// workbooks read back from the report directory (with and without a
// trailing "/"), failures shown in the progress record, and refused bodies.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "admin/tests/reports_fixture.h"
#include "infras/repos/tests/rows.h"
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
  for (int i = 0; i < 600; ++i) {
    infras::repos::rows::FileJob(db(AdminDb::kZerin), "many" + std::to_string(i), "f1", "p1", "m" + std::to_string(i),
                                 2, kStart + 50);
  }
  StartWith();
  const std::string done = start("package_jobs", kAll);
  ASSERT_EQ(waitDone(done).body.at("state"), 2);
  const std::string id = start("file_jobs", kAll);  // 5 ms a row: about 3 s
  Answer running;
  for (int i = 0; i < 1000; ++i) {
    running = Get("/zerin/export_tasks/" + id);
    if (running.status == 200 && running.body.at("progress") > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(running.status, 200);
  ASSERT_EQ(running.body.at("errno"), 0);
  Signal(SIGKILL);
  ASSERT_EQ(WaitExit(), -1);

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
