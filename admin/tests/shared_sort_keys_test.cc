// The sort key of every list both back ends share, once over each program
// as a process: a key that names none of the list's columns or named keys
// is refused before any query, and the keys the list sorts by still work.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/tests/back_end.h"
#include "admin/tests/sort_key_lists.h"

namespace admin::testing {
namespace {

using sort_keys::kWs;

constexpr char kUser[] = "a00000000000000000000002";

class SharedSortKeysTest : public BackEndTest {
 protected:
  void SetUp() override {
    BackEndTest::SetUp();
    if (HasFatalFailure()) return;
    sort_keys::SeedWorld(zerin(), kUser, 0);
    StartSignedIn(sort_keys::kCo);
  }
};

// Catches: a key that names no column of the list reaching the database
// (500 with the statement in the answer), a list sorted by a column that
// holds a secret (its order leaks the values), and a named key in its
// "<key> desc" form, or a joined table's column, refused or failing.
TEST_P(SharedSortKeysTest, EveryListChecksItsKey) {
  const std::string user = std::string("/zerin/users/") + kUser;
  const std::vector<sort_keys::ListKeys> lists = {
      {"/zerin/users",
       {},
       {"no_such", "project.id", "password", "user.password"}},  // the sorted list asks the management service
      {"/zerin/users/blacklist", {"-user_name", "operate_at desc"}, {"no_such", "password", "-user.password"}},
      {user + "/workspaces", {"-name", "create_at"}, {"no_such"}},
      {"/zerin/workspaces", {"-name", "members_num", "create_at"}, {"no_such"}},
      {std::string("/zerin/workspaces/") + kWs + "/members", {"-name", "create_at", "role_id"}, {"no_such"}},
      {"/zerin/packages",
       {"-size", "title", "-create_at", "package.num_files desc"},
       {"no_such", "project.no_such", "-sizes"}},
      {"/zerin/packages?user=" + std::string(kUser) + "&op=u", {"-size", "package_job.state"}, {"no_such"}},
      {"/zerin/packages/p1/files", {"-name", "size", "file.id asc"}, {"no_such", "-sizes"}},
      {"/zerin/file_jobs", {"-start_at", "name", "finished_size desc"}, {"no_such", "file.no_such"}},
  };
  sort_keys::ExpectListKeys(lists, [&](const std::string& path) { return sort_keys::Said(Send("GET", path)); });
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, SharedSortKeysTest, ::testing::Values(&kPlatformBackEnd, &kCompanyBackEnd),
                         BackEndName);

}  // namespace
}  // namespace admin::testing
