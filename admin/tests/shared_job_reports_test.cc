// The job-report handlers both back ends share, once over each program as
// a process on the report rows of testing/job_reports.h: the query's
// refusals and their texts on the package-job and file-job reports.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/back_end.h"
#include "testing/job_reports.h"

namespace admin::testing {
namespace {

class SharedJobReportsTest : public BackEndTest {
 protected:
  void SetUp() override {
    BackEndTest::SetUp();
    if (HasFatalFailure()) return;
    testing_util::reports::WriteJobReportRows(zerin());
    StartSignedIn("c1");
  }
};

// Catches: a check answered with another status or text, run after the
// jobs were read, or a workspace lookup skipped; and a window without jobs
// answered otherwise than an empty list.
TEST_P(SharedJobReportsTest, RefusedQueries) {
  struct Case {
    std::string query;
    int status;
    std::string body;  // "%s" stands for the report's list key
  };
  const Case cases[] = {
      {"page_no=1", 400, R"({"errno":107,"errmsg":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
      {"page_no=0&page_size=5", 400,
       R"({"errno":107,"errmsg":"<Error(http:400 code:107 reason:invalid pagination params)>"})"},
      {"beg=abc", 400, R"({"errno":107,"errmsg":"strconv.ParseInt: parsing \"abc\": invalid syntax"})"},
      {"end=1x", 400, R"({"errno":107,"errmsg":"strconv.ParseInt: parsing \"1x\": invalid syntax"})"},
      {"op=x", 400, R"({"errno":107,"errmsg":"<Error(http:400 code:107 reason:unknown op)>"})"},
      {"ws=nowhere", 404, R"({"errno":108,"errmsg":"ws not found"})"},
      {"end=1", 200, R"({"total":0,"%s":[]})"},
  };
  for (const char* report : {"package_jobs", "file_jobs"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(report) + "?" + c.query);
      std::string want = c.body;
      if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, report);
      auto a = Send("GET", std::string("/zerin/") + report + "?" + c.query);
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.body, want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, SharedJobReportsTest, ::testing::Values(&kPlatformBackEnd, &kCompanyBackEnd),
                         BackEndName);

}  // namespace
}  // namespace admin::testing
