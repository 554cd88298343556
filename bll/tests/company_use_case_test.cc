// The company validity check on a clock the test sets (term boundary,
// quota, blacklisted users, order of the tests, unknown ids) and the expiry
// operations on real tables.
#include "bll/company_use_case.h"

#include <gtest/gtest.h>

#include "bll/tests/company_fixture.h"
#include "domain/repos/errors.h"
#include "infras/repos/tests/rows.h"

namespace bll {
namespace {

namespace rows = infras::repos::rows;
using testing_util::AdminDb;

// One row of the table. The users on the blacklist come on top of `users`, so 9 and 3 make 12 rows
// in the user table.
struct StateCase {
  const char* name;
  int64_t expires_in;  // expired_at - now
  int64_t quota;
  int users;        // listed users of the company
  int blacklisted;  // more users, on the blacklist
  bool with_quota;
  int want;
};

// The term includes its last second: expired_at equal to now is valid, one second less is expired.
// The quota counts as used up as soon as it is reached, so 9 of 10 passes, 10 of 10 does not, and
// neither does 0 of 0. Expiry is reported ahead of the quota.
TEST_F(CompanyTest, CheckCompanyStateTable) {
  const StateCase cases[] = {
      {"term ends this second", 0, 10, 0, 0, false, kCompanyValid},
      {"term ended a second ago", -1, 10, 0, 0, false, kCompanyExpired},
      {"quota 10, 9 users", 100, 10, 9, 0, true, kCompanyValid},
      {"quota 10, 10 users", 100, 10, 10, 0, true, kCompanyOverQuota},
      {"quota 0, no users", 100, 0, 0, 0, true, kCompanyOverQuota},
      {"blacklisted users are not counted", 100, 10, 9, 3, true, kCompanyValid},
      {"expired and over quota", -1, 1, 5, 0, true, kCompanyExpired},
      {"far over quota, quota not asked", 100, 1, 5, 0, false, kCompanyValid},
  };
  CompanyUseCase uc = useCase();
  int k = 0;
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string company = "c" + std::to_string(k++);
    addCompany(company, c.quota, now_ + c.expires_in);
    for (int u = 0; u < c.users + c.blacklisted; ++u) {
      const std::string id = company + "-u" + std::to_string(u);
      rows::User(db(AdminDb::kZerin), id, id, company);
      // The first `users` ids stay off the blacklist and the rest go on it.
      if (u >= c.users) rows::Blacklist(db(AdminDb::kZerin), id);
    }
    auto [state, err] = uc.CheckCompanyState(company, c.with_quota);
    EXPECT_EQ(state, c.want);
    // Expired and over quota are answers, not failures, so the status is ok for them too; it
    // carries an error only when the lookup fails.
    EXPECT_TRUE(err.ok()) << err.ToString();
  }
  auto [state, err] = uc.CheckCompanyState("no-such-company", true);
  EXPECT_EQ(state, kCompanyLookupFailed);
  EXPECT_TRUE(domain::repos::IsNotFound(err)) << err.ToString();
}

TEST_F(CompanyTest, ExpireOperationBlacklistsTheUsersNotYetOnIt) {
  addCompany("c1", 10, now_);
  auto& zerin = db(AdminDb::kZerin);
  rows::User(zerin, "u1", "a", "c1");
  rows::User(zerin, "u2", "b", "c1");
  rows::User(zerin, "u3", "other", "c2");
  rows::Blacklist(zerin, "u2");
  CompanyUseCase uc = useCase();
  ASSERT_TRUE(uc.ExpireOperation("c1").ok());
  // u2 was listed beforehand and u1 is added, which makes 2; u3 belongs to another company and
  // stays off.
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list WHERE user_id = 'u1' AND operate_id = 'admin'"), 1);

  // Every user is blacklisted now: nothing more is added.
  ASSERT_TRUE(uc.ExpireOperation("c1").ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list"), 2);
}

TEST_F(CompanyTest, AgainAuthorizationReleasesOnlyTheMainAdministrator) {
  addCompany("c1", 10, now_);
  auto& zerin = db(AdminDb::kZerin);
  // The last argument separates the users here: the one with 3 is released, those with 2 are not.
  rows::User(zerin, "u-admin", "a", "c1", "", 3);
  rows::User(zerin, "u-deputy", "b", "c1", "", 2);
  rows::User(zerin, "u-lone", "c", "c2", "", 2);
  for (const char* u : {"u-admin", "u-deputy", "u-lone"}) rows::Blacklist(zerin, u);
  rows::Blacklist(zerin, "u-admin");  // entered twice: both go
  CompanyUseCase uc = useCase();
  ASSERT_TRUE(uc.AgainAuthorizationForExpire("c1").ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list WHERE user_id = 'u-admin'"), 0);
  // Five entries would be wrong to expect at the start: three users plus the repeated u-admin make
  // 4, and removing both of u-admin's leaves u-deputy and u-lone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list"), 2);

  // c2 has no main administrator: not found, nobody released.
  platform::Status s = uc.AgainAuthorizationForExpire("c2");
  EXPECT_TRUE(domain::repos::IsNotFound(s)) << s.ToString();
  EXPECT_EQ(count("SELECT COUNT(*) FROM yw_black_list"), 2);
}

}  // namespace
}  // namespace bll
