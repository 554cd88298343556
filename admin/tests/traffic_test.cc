// The daily traffic of the admin program over hour-end report rows: the
// query's checks, UTC days from "beg" whatever the process's time zone,
// days without rows, and the longest window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "admin/tests/reports_fixture.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using json = nlohmann::ordered_json;
using testing_util::AdminDb;

constexpr int64_t kDay = 86400;
constexpr int64_t kMarch1 = 1709251200;  // 2024-03-01 00:00:00 UTC

class TrafficTest : public ReportsProcessTest {
 protected:
  void SetUp() override {
    ReportsProcessTest::SetUp();
    if (HasFatalFailure()) return;
    // Hour-end rows: D 01:00 and D+1 00:00 end hours of day D, D+2 05:00
    // one of day D+2; the first belongs to company c1, the second to c2.
    infras::repos::rows::Sql(db(AdminDb::kReport),
                             "INSERT INTO `cr_overview` (`traffic_up`, `traffic_down`, `dt`, `company_id`) VALUES "
                             "(1, 10, '2024-03-01 01:00:00', 'c1'), (2, 20, '2024-03-02 00:00:00', 'c2'), "
                             "(4, 40, '2024-03-03 05:00:00', 'c1'), (8, 80, '2024-03-01 00:00:00', 'c1')");
  }
  void TearDown() override {
    ReportsProcessTest::TearDown();
    unsetenv("TZ");
  }
  static std::string window(int64_t beg, int64_t end) {
    return "/zerin/stat/traffic?beg=" + std::to_string(beg) + "&end=" + std::to_string(end);
  }
};

json point(int64_t up, int64_t down, int64_t at) {
  return {{"upload_traffic", up}, {"download_traffic", down}, {"timestamp", at}};
}

// Catches: a check answered with another text, a window taking the hour
// that ended at its start or dropping the one that ends at its end, days
// without rows left out, and a window of more than 366 days read.
TEST_F(TrafficTest, DaysFromBeg) {
  StartWith();
  struct Case {
    std::string path;
    int status;
    json body;
  };
  const Case cases[] = {
      {"/zerin/stat/traffic", 400, {{"errno", 107}, {"errmsg", "beg is empty!"}}},
      {"/zerin/stat/traffic?end=5", 400, {{"errno", 107}, {"errmsg", "beg is empty!"}}},
      {"/zerin/stat/traffic?beg=x1",
       400,
       {{"errno", 107}, {"errmsg", "strconv.ParseInt: parsing \"x1\": invalid syntax"}}},
      {window(kMarch1, kMarch1), 400, {{"errno", 107}, {"errmsg", "invalid param"}}},
      {window(kMarch1, kMarch1 - 5), 400, {{"errno", 107}, {"errmsg", "invalid param"}}},
      {window(kMarch1, kMarch1 + 1), 200, json::array({point(3, 30, kMarch1)})},
      {window(kMarch1, kMarch1 + 2 * kDay), 200,
       json::array({point(3, 30, kMarch1), point(0, 0, kMarch1 + kDay), point(4, 40, kMarch1 + 2 * kDay)})},
      {window(kMarch1, kMarch1 + 367 * kDay), 400, {{"errno", 107}, {"errmsg", "invalid param"}}},
      {"/zerin/stat/traffic?beg=" + std::to_string(std::time(nullptr) + 3600), 200, json::array()},
      {window(kMarch1, kMarch1 + 1) + "&time_by=day&order_by=-x", 200, json::array({point(3, 30, kMarch1)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = Get(c.path);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.dump(), c.body.dump());
  }
  auto year = Get(window(kMarch1, kMarch1 + 365 * kDay));
  ASSERT_EQ(year.status, 200) << year.body;
  EXPECT_EQ(year.body.size(), 366u);
}

// Catches: days taken in the process's local time zone.
TEST_F(TrafficTest, SameFiguresEightHoursEast) {
  setenv("TZ", "CST-8", 1);
  StartWith();
  auto a = Get(window(kMarch1, kMarch1 + 2 * kDay));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body.dump(),
            json::array({point(3, 30, kMarch1), point(0, 0, kMarch1 + kDay), point(4, 40, kMarch1 + 2 * kDay)}).dump());
}

}  // namespace
}  // namespace admin::testing
