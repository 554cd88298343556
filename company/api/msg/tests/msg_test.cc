// The company back end's errors and views where they differ from the
// platform's: texts of 238 and 243, the 159 entry, and the views' keys
// (left out against null, order, secrets).
#include <algorithm>

#include <gtest/gtest.h>

#include "company/api/msg/errors.h"
#include "company/api/msg/views.h"

namespace company::msg {
namespace {

namespace m = domain::models;

// A set time in Unix seconds, distinct from kUnsetTimeSeconds, which a view gives for a time left
// unset.
constexpr int64_t kT = 1562313789;

// Member names in the order they are written, for the checks on key order below.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Bodies are compared as whole strings, so member order and a left-out "errmsg" are checked too:
// {500, 7, ""} has to give just {"errno":7}.
TEST(CompanyMsg, ErrorsInTheCompanyTable) {
  struct Case {
    Error in;
    std::string body;
  } cases[] = {
      {bll::ErrOnlyLetterNumber, R"({"errno":238,"errmsg":"can only enter English letters and numbers"})"},
      {bll::ErrEmailError, R"({"errno":243,"errmsg":"email error"})"},
      {ErrLogInFailed, R"({"errno":159,"errmsg":"account or password error"})"},
      {bll::NewError(400, 238, "given text"), R"({"errno":238,"errmsg":"given text"})"},
      {bll::ErrNotTheCompanyAdministrator, R"({"errno":294,"errmsg":"Not the company administrator"})"},
      {bll::NewError(500, 7, ""), R"({"errno":7})"},
  };
  for (const Case& c : cases) {
    platform::http::Response res;
    Answer(res, c.in);
    // The status expected is the one of the input, since localizing may change the text only.
    EXPECT_EQ(res.status(), c.in.http_code) << c.body;
    EXPECT_EQ(res.body(), c.body);
  }
}

TEST(CompanyMsg, ViewsLeaveOutWhatThePlatformWritesNull) {
  m::User u;
  u.id = "u1";
  u.password = "hash";
  u.create_at = kT;
  Json user = *NewUser(&u);
  EXPECT_FALSE(user.contains("security_group"));
  EXPECT_FALSE(user.contains("password"));
  EXPECT_EQ(user["create_at"], kT);
  // `update_at` was not set on the record, so the view has to give the unset value.
  EXPECT_EQ(user["update_at"], bll::views::kUnsetTimeSeconds);
  auto withGroup = *NewUser(&u);
  // An empty group is enough: whether the optional is set decides about the key, not what the
  // group holds.
  withGroup.security_group = m::SecurityGroup{};
  EXPECT_TRUE(Json(withGroup).contains("security_group"));

  m::Workspace w;
  w.id = "w1";
  w.creater = u;  // the record's own: not written when the view has none
  w.stat = m::WorkspaceStat{};
  Json bare = *NewWorkspace(&w);
  // "creater" and "stat" are set on the record and the other two are not; all four must be
  // missing, because only the view's own attachments count.
  for (const char* k : {"creater", "stat", "zone", "company"}) EXPECT_FALSE(bare.contains(k)) << k;
  auto full = *NewWorkspace(&w);
  full.creater = NewUser(&u);
  full.zone = NewZone(m::Zone{});
  full.stat = m::WorkspaceStat{};
  m::Company c;
  full.company = NewCompany(c);
  std::vector<std::string> k = keys(Json(full));
  // The view's own keys follow the record's, so with all four attachments set the last six keys
  // are those four and the two times, in this fixed order.
  std::vector<std::string> tail(k.end() - 6, k.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"creater", "stat", "zone", "company", "create_at", "update_at"}));

  m::Zone z;
  z.id = "z1";
  z.secret_key = "s3cret";
  Json zone = NewZone(z);
  EXPECT_FALSE(zone.contains("stat"));
  EXPECT_FALSE(zone.contains("secret_key"));
  // Searches the whole text, so the value would be found under any other key as well.
  EXPECT_EQ(zone.dump().find("s3cret"), std::string::npos);
}

TEST(CompanyMsg, CompanyGroupAndReportViews) {
  m::Company c;
  c.id = "c1";
  c.account_quota = 50;
  c.expired_at = kT;
  Json company = NewCompany(c);
  EXPECT_FALSE(company.contains("zones"));
  EXPECT_FALSE(company.contains("admin"));
  // A company keeps its "stat" key with null, where a zone view drops the key.
  EXPECT_TRUE(company["stat"].is_null());
  EXPECT_EQ(company["expired_at"], kT);
  // The term repeats the quota of 50 and the expiry in seconds; its error stays empty because
  // NewCompany does not set one.
  EXPECT_EQ(company["term"], (Json{{"account_quota", 50}, {"expired_at", kT}, {"error", ""}}));

  m::SecurityGroup g;
  g.id = 1;
  Json group = *NewSecurityGroup(&g);
  EXPECT_TRUE(group["company"].is_null());
  g.company = c;
  group = *NewSecurityGroup(&g);
  EXPECT_EQ(group["company"], Json(c)) << "the raw company record, not a view";
  EXPECT_TRUE(group["details"].is_null());

  m::PackageJob job;
  job.id = "j1";
  Json report = *NewPackageJobV2(&job);
  std::vector<std::string> k = keys(report);
  auto at = std::find(k.begin(), k.end(), "package");
  ASSERT_NE(at, k.end());
  // Guards the next line, which would read past the end if "package" were the last key.
  ASSERT_NE(at + 1, k.end());
  EXPECT_EQ(*(at + 1), "workspace");
  EXPECT_FALSE(NewPackageJobV2(nullptr).has_value());
}

}  // namespace
}  // namespace company::msg
