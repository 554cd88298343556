// The admin program as a process over the job-report rows of
// testing/job_reports.h, signed in as administrator "root", with JSON
// helpers for the report, export and traffic routes.
#pragma once

#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "testing/job_reports.h"

namespace admin::testing {

class ReportsProcessTest : public AdminProcessTest {
 protected:
  void SetUp() override {
    AdminProcessTest::SetUp();
    if (HasFatalFailure()) return;
    testing_util::reports::WriteJobReportRows(db(testing_util::AdminDb::kZerin));
    auto admin =
        db(testing_util::AdminDb::kAdmin)
            .Exec("INSERT INTO `auth_user` (`id`, `username`, `is_superuser`, `is_active`) VALUES (1, 'root', 1, 1)");
    ASSERT_TRUE(admin.ok()) << admin.status().ToString();
    token_ = Token("1-root", kDefaultKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1700);
  }

  // Starts the program on the working profile plus `extra`.
  void StartWith(const std::string& extra = "") {
    WriteProfile(ProfileText(extra));
    ASSERT_TRUE(Start()) << Output();
  }

  struct Answer {
    int status = 0;
    nlohmann::ordered_json body;  // null when the body is not JSON; keys in the order sent
  };
  Answer Json(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
    auto rsp = CallAs(token_, method, "/admin/api/v1" + path, body);
    return {rsp.status, nlohmann::ordered_json::parse(rsp.body, nullptr, false, true)};
  }
  Answer Get(const std::string& path) { return Json("GET", path); }

  std::string token_;
};

}  // namespace admin::testing
