// Shutdown of a back end's program while its worker runs a file-job export
// of company c1, over the job-report rows of testing/job_reports.h and as
// many more file jobs as the export needs to run long. Run by the admin
// program, signed in as administrator "root"; the company back end's
// fixture runs its own program as a company administrator.
//
// What each program must show after SIGTERM: an empty line and
// "terminated", the worker stopped (the export ended or was cancelled)
// before the databases and Redis closed, exit status 0 in bounded time, and
// no partial spreadsheet in the report directory.
#pragma once

#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/admin_harness.h"
#include "infras/repos/tests/rows.h"
#include "testing/job_reports.h"
#include "testing/xlsx_reader.h"

namespace admin::testing {

class ShutdownWorld : public AdminProcessTest {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    AdminProcessTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = db(testing_util::AdminDb::kZerin);
    testing_util::reports::WriteJobReportRows(z);
    infras::repos::rows::Sql(z, "UPDATE `company` SET `expired_at` = '2099-01-01 00:00:00'");
    infras::repos::rows::Sql(z, "UPDATE `user` SET `company_role` = 2 WHERE `user_id` = 'u1'");
    auto root = db(testing_util::AdminDb::kAdmin)
                    .Exec(
                        "INSERT INTO `auth_user` (`id`, `username`, `is_superuser`, `is_active`) "
                        "VALUES (1, 'root', 1, 1)");
    ASSERT_TRUE(root.ok()) << root.status().ToString();
  }

  virtual std::string ApiPrefix() const { return "/admin/api/v1"; }
  // Signed with the built-in key suffix.
  virtual std::string CallerToken(int64_t exp) const { return Token("1-root", "zAdm1n", exp); }

  // The export ends within the worker's drain time: its spreadsheet is
  // saved whole before the stores close.
  static constexpr int kShortExportJobs = 300;
  // At 5 ms a row the export needs about 20 s, twice the drain time: the
  // worker has to cancel it.
  static constexpr int kLongExportJobs = 4000;

  // Catches: the pools and Redis closed under an export still writing (a
  // use after free under the address sanitizer, a crash or a hang at
  // exit), a shutdown that waits for a long export without end, exit with
  // another status or without the signal's line, and a partial
  // spreadsheet or its temporary file left in the report directory. The
  // cancelled export's record is deleted, as every cancelled export's is.
  void ExpectLongExportCancelledBeforeTheStoresClose() {
    addFileJobs(kLongExportJobs);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
    ASSERT_FALSE(startRunningExport().empty()) << Output();
    auto before = std::chrono::steady_clock::now();
    terminateAndExpectOrderlyExit();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(40));
    EXPECT_NE(Output().find("background worker: cancelling 1 export(s) still running"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("gave up"), std::string::npos) << Output();
    EXPECT_TRUE(reportFiles().empty()) << ::testing::PrintToString(reportFiles());
    auto keys = redis7().Keys("EXPORT_TI*");
    ASSERT_TRUE(keys.ok()) << keys.status().ToString();
    EXPECT_TRUE(keys->empty()) << "the cancelled export's record stays: " << ::testing::PrintToString(*keys);
  }

  // Catches: a running export cut off by the signal although it ends
  // within the drain time (its spreadsheet lost), and a spreadsheet saved
  // without all its rows.
  void ExpectShortExportSavedBeforeTheStoresClose() {
    addFileJobs(kShortExportJobs);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
    const std::string id = startRunningExport();
    ASSERT_FALSE(id.empty()) << Output();
    terminateAndExpectOrderlyExit();
    EXPECT_EQ(Output().find("cancelling"), std::string::npos) << Output();
    auto names = reportFiles();
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0].rfind(id + "-", 0), 0u) << names[0];
    auto book = testing_util::ReadXlsx(confDir().path() + "/report/" + names[0]);
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    // The header, fj1..fj3 of c1 and the added jobs.
    EXPECT_EQ(book->LastRow(), 1 + 3 + kShortExportJobs);
  }

 private:
  // `n` more file jobs of c1: fj2 (bob's download of p1) again for files
  // "bulk<k>" that have no row, each still a row of c1's export.
  void addFileJobs(int n) {
    const std::string digit =
        "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL "
        "SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)";
    const std::string k = "(a.d * 1000 + b.d * 100 + c.d * 10 + e.d)";
    infras::repos::rows::Sql(
        db(testing_util::AdminDb::kZerin),
        "INSERT INTO `file_job` (`id`, `user_id`, `file_id`, `operation`, `package_id`, `state`, `start_at`) "
        "SELECT CONCAT('bulk', " +
            k + "), `user_id`, CONCAT('bulk', " + k +
            "), `operation`, `package_id`, "
            "`state`, `start_at` FROM `file_job`, " +
            digit + " a, " + digit + " b, " + digit + " c, " + digit + " e WHERE `file_job`.`id` = 'fj2' AND " + k +
            " < " + std::to_string(n));
  }

  json call(const std::string& method, const std::string& path, const json& body, int* status) {
    auto exp = static_cast<int64_t>(std::time(nullptr)) + 1000;
    auto rsp = CallAs(CallerToken(exp), method, ApiPrefix() + path, body);
    *status = rsp.status;
    return json::parse(rsp.body, nullptr, false);
  }

  // Starts a file-job export of c1 and waits until it runs: state 1 with
  // its progress rising past a first reading above 0. Its id; "" when it
  // never got there.
  std::string startRunningExport() {
    int status = 0;
    json started = call("POST", "/zerin/file_jobs/export", {{"company", "c1"}}, &status);
    EXPECT_EQ(status, 200) << started;
    if (status != 200) return "";
    const std::string id = started.at("export_task_id");
    json state;
    int64_t first = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      state = call("GET", "/zerin/export_tasks/" + id, nullptr, &status);
      const int64_t progress = state.value("progress", int64_t{0});
      if (status == 200 && state.value("state", 0) == 1 && progress > 0) {
        if (first == 0) first = progress;
        if (progress > first) return id;
      }
      if (status == 200 && state.value("state", 0) == 2) {
        ADD_FAILURE() << "the export ended before the signal: " << state;
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "export " << id << " never ran: " << state;
    return "";
  }

  std::vector<std::string> reportFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(confDir().path() + "/report")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Sends SIGTERM and expects exit status 0 well within the worker's drain
  // and cancel times, and the shutdown's lines in their order.
  void terminateAndExpectOrderlyExit() {
    Signal(SIGTERM);
    EXPECT_EQ(WaitExit(std::chrono::seconds(60)), 0) << Output();
    const std::string out = Output();
    const size_t signal_at = out.find("\nterminated\n");
    const size_t worker_at = out.find("background worker stopped");
    const size_t closed_at = out.find("closed the databases and Redis");
    ASSERT_NE(signal_at, std::string::npos) << out;
    ASSERT_NE(worker_at, std::string::npos) << out;
    ASSERT_NE(closed_at, std::string::npos) << out;
    EXPECT_LT(signal_at, worker_at) << out;
    EXPECT_LT(worker_at, closed_at) << "the stores closed before the worker stopped:\n" << out;
  }
};

}  // namespace admin::testing
