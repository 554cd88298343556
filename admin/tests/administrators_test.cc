// The administrator accounts over HTTP on the real program: who may do
// what, the check orders of creation and edit, the last superuser, both
// password changes and the notification records' sort and paging.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/signed_in.h"
#include "infras/repos/tests/rows.h"
#include "mirel/utils/password.h"

namespace admin::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

// Runs the real program with two accounts: root, a superuser, and staff, an ordinary
// administrator. Tests call the HTTP routes with a token of one or the other, then read the
// administration database directly, so that an answer and its stored effect are checked
// separately. Both accounts exist before the program starts, and two is the account count the
// tests expect after a refused request.
class AdministratorsTest : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = AddAdmin("root", "root@example.com", true);
    staff_ = AddAdmin("staff", "staff@example.com", false);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
  }
  int64_t Admins() { return rows::Count(db(testing_util::AdminDb::kAdmin), "SELECT COUNT(*) FROM `auth_user`"); }
  // Returns "" for a missing row, a NULL password or a failed query, so a comparison with a real
  // hash then fails instead of crashing.
  std::string StoredHash(int64_t id) {
    auto r = db(testing_util::AdminDb::kAdmin).Query("SELECT `password` FROM `auth_user` WHERE `id` = ?", id);
    return r.ok() && !r->empty() ? (*r)[0].String(0).value_or("") : "";
  }

  int64_t root_ = 0, staff_ = 0;
};

// Catches: a superuser-only route served to another administrator, or the
// body read (and refused as malformed) before the permission.
TEST_F(AdministratorsTest, NonSuperuserIsRefusedBeforeTheBody) {
  const std::string staff = TokenOf(staff_, "staff");
  const std::string forbidden = R"(403 {"errno":106,"errmsg":"forbidden"})";
  const std::string root_id = std::to_string(root_);
  // "{" is not valid JSON, so a handler that read the body first would answer 400. The 403 shows
  // that the permission is decided before that; the "x" and the empty body below serve the same
  // purpose.
  EXPECT_EQ(Said(CallBody("POST", "/admin/api/v1/administrators", "{", {{"Authorization", "Bearer " + staff}})),
            forbidden);
  EXPECT_EQ(
      Said(CallBody("PUT", "/admin/api/v1/administrators/" + root_id, "x", {{"Authorization", "Bearer " + staff}})),
      forbidden);
  EXPECT_EQ(Said(CallAs(staff, "DELETE", "/admin/api/v1/administrators/" + root_id)), forbidden);
  EXPECT_EQ(Said(CallBody("PUT", "/admin/api/v1/password/" + root_id, "", {{"Authorization", "Bearer " + staff}})),
            forbidden);
  // The refused creation and deletion must leave both accounts in place.
  EXPECT_EQ(Admins(), 2);

  // Reading the list is open to an ordinary administrator; the superuser rule covers the changing
  // routes above.
  auto list = CallAs(staff, "GET", "/admin/api/v1/administrators");
  ASSERT_EQ(list.status, 200) << list.body;
  auto j = json::parse(list.body);
  EXPECT_EQ(j["total"], 2);
  ASSERT_EQ(j["users"].size(), 2u);
  // Parsing and dumping the expected text puts its keys in the same sorted order as the answer's,
  // so the comparison ignores key order but still fails on an additional field, such as a
  // password.
  EXPECT_EQ(j["users"][0].dump(), json::parse(R"({"id":)" + root_id +
                                              R"(,"user_name":"root","email":"root@example.com","is_superuser":true})")
                                      .dump());
  // Page 2 of size 1 holds the second account, while `total` still counts both.
  auto page = json::parse(CallAs(staff, "GET", "/admin/api/v1/administrators?page_no=2&page_size=1").body);
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["users"].size(), 1u);
  EXPECT_EQ(page["users"][0]["user_name"], "staff");
  // A page number without a page size is an error, not a request for a default size.
  EXPECT_EQ(Said(CallAs(staff, "GET", "/admin/api/v1/administrators?page_no=1")),
            R"(400 {"errno":107,"errmsg":"<Error(http:400 code:107 reason:invalid pagination params)>"})");
}

// Catches: a check out of order (the e-mail test must come before the
// password is looked at), a rule missing, a blank name stored, or a row
// written by a refused creation.
TEST_F(AdministratorsTest, CreationChecksInOrder) {
  // This address belongs to a platform user in the other database, so the cases below can show
  // that an administrator's e-mail must be unique across both.
  rows::User(db(testing_util::AdminDb::kZerin), std::string(24, 'a'), "platform user", "");
  ASSERT_TRUE(db(testing_util::AdminDb::kZerin).Exec("UPDATE `user` SET `email` = 'user@example.com'").ok());
  struct Row {
    const char* name;
    json body;
    std::string said;
  };
  const Row cases[] = {
      {"no e-mail", {{"username", "a"}, {"password", "abcdefgh"}}, R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"blank name",
       {{"username", "   "}, {"password", "abcdefgh"}, {"email", "n@example.com"}},
       R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"name over 150 bytes",
       {{"username", std::string(151, 'n')}, {"password", "abcdefgh"}, {"email", "n@example.com"}},
       R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"platform user's e-mail before a short password",
       {{"username", "new"}, {"password", "x"}, {"email", " user@example.com "}},
       R"(500 {"errno":296,"errmsg":"The email is already in use"})"},
      {"administrator's e-mail",
       {{"username", "new"}, {"password", "x"}, {"email", "staff@example.com"}},
       R"(500 {"errno":296,"errmsg":"The email is already in use"})"},
      {"name taken",
       {{"username", " staff"}, {"password", "x"}, {"email", "n@example.com"}},
       R"(500 {"errno":298,"errmsg":"The name is already in use"})"},
      {"7 characters",
       {{"username", "new"}, {"password", "abcdefg"}, {"email", "n@example.com"}},
       R"(400 {"errno":200,"errmsg":"Insufficient password length"})"},
      {"a blank in the password",
       {{"username", "new"}, {"password", "abcd efgh"}, {"email", "n@example.com"}},
       R"(400 {"errno":238})"},
      {"e-mail rule", {{"username", "new"}, {"password", "abcdefgh"}, {"email", "n@example"}}, R"(400 {"errno":243})"},
      {"name not a text",
       {{"username", 5}, {"password", "abcdefgh"}, {"email", "n@example.com"}},
       R"(400 {"errno":107,"errmsg":"code=400, message=Unmarshal type error: expected=string, got=number, field=username, offset=0"})"},
  };
  const std::string root = TokenOf(root_, "root");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Said(CallAs(root, "POST", "/admin/api/v1/administrators", c.body)), c.said);
    // Counted after each case, so a row written by a refused creation is reported under the case
    // that wrote it.
    EXPECT_EQ(Admins(), 2);
  }
  // The surrounding blanks must be gone from the stored row: the query below finds the name as
  // 'new', and the e-mail is compared without its leading blank.
  auto made = CallAs(root, "POST", "/admin/api/v1/administrators",
                     {{"username", "  new  "}, {"password", "abcdefgh"}, {"email", " n@example.com"}});
  EXPECT_EQ(Said(made), "200 ");
  auto r = db(testing_util::AdminDb::kAdmin)
               .Query("SELECT `is_superuser`, `email`, `password` FROM `auth_user` WHERE `username` = 'new'");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  // A new account is not a superuser. The fallback -1 keeps a NULL column from passing as 0.
  EXPECT_EQ((*r)[0].Int64(0).value_or(-1), 0);
  EXPECT_EQ((*r)[0].String(1).value_or(""), "n@example.com");
  // The stored text can be compared directly because hashing the same password again gives the
  // same result.
  EXPECT_EQ((*r)[0].String(2).value_or(""), mirel::Pbkdf2("abcdefgh"));
}

// Catches: an unknown id answered otherwise than "database error", the own
// name or e-mail taken for another's, a blank name stored, or a refused
// edit that still wrote.
TEST_F(AdministratorsTest, EditChecks) {
  rows::User(db(testing_util::AdminDb::kZerin), std::string(24, 'a'), "platform user", "");
  ASSERT_TRUE(db(testing_util::AdminDb::kZerin).Exec("UPDATE `user` SET `email` = 'user@example.com'").ok());
  const std::string root = TokenOf(root_, "root");
  const std::string staff_path = "/admin/api/v1/administrators/" + std::to_string(staff_);
  struct Row {
    const char* name;
    std::string path;
    json body;
    std::string said;
  };
  // Each body carries only the field under test, since an edit may leave the other out. The long
  // e-mail has 250 + 6 = 256 bytes, over the limit of 254, and is refused as an invalid parameter,
  // whereas "staff" breaks the address rule and gets 243.
  const Row cases[] = {
      {"unknown id",
       "/admin/api/v1/administrators/999999",
       {{"username", "x"}},
       R"(500 {"errno":151,"errmsg":"database error"})"},
      {"blank name", staff_path, {{"username", "  "}}, R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"another's name",
       staff_path,
       {{"username", "root"}},
       R"(500 {"errno":298,"errmsg":"The name is already in use"})"},
      {"another's e-mail",
       staff_path,
       {{"email", "root@example.com"}},
       R"(500 {"errno":296,"errmsg":"The email is already in use"})"},
      {"a platform user's e-mail",
       staff_path,
       {{"email", "user@example.com"}},
       R"(500 {"errno":296,"errmsg":"The email is already in use"})"},
      {"e-mail rule", staff_path, {{"email", "staff"}}, R"(400 {"errno":243})"},
      {"e-mail over 254 bytes",
       staff_path,
       {{"email", std::string(250, 'e') + "@x.com"}},
       R"(400 {"errno":107,"errmsg":"invalid param"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Said(CallAs(root, "PUT", c.path, c.body)), c.said);
  }
  // One look after all the refusals is enough: a single edit that had slipped through would have
  // changed the name or the e-mail, and the count would be 0.
  EXPECT_EQ(
      rows::Count(db(testing_util::AdminDb::kAdmin),
                  "SELECT COUNT(*) FROM `auth_user` WHERE `username` = 'staff' AND `email` = 'staff@example.com'"),
      1);
  // Sending back the account's own values must succeed, so the uniqueness checks have to leave out
  // the row being edited.
  EXPECT_EQ(Said(CallAs(root, "PUT", staff_path, {{"username", "staff"}, {"email", "staff@example.com"}})), "200 ");
  // A null e-mail counts as not given and keeps the stored one, while the name is trimmed to
  // "clerk". The query below checks both, and that the edit did not make the account a superuser.
  EXPECT_EQ(Said(CallAs(root, "PUT", staff_path, {{"username", " clerk "}, {"email", nullptr}})), "200 ");
  EXPECT_EQ(rows::Count(db(testing_util::AdminDb::kAdmin),
                        "SELECT COUNT(*) FROM `auth_user` WHERE `username` = 'clerk' AND `email` = 'staff@example.com' "
                        "AND `is_superuser` = 0"),
            1);
}

// Catches: the last superuser deleted (nobody could manage accounts any
// more), an unknown id refused, or a superuser kept from deleting itself.
TEST_F(AdministratorsTest, LastSuperuserStays) {
  const std::string root = TokenOf(root_, "root");
  // Deleting an id that does not exist succeeds without removing anything, as the count of 2 below
  // confirms.
  EXPECT_EQ(Said(CallAs(root, "DELETE", "/admin/api/v1/administrators/999999")), "200 ");
  // Staff still exists here, but an ordinary administrator does not count: root is the only
  // superuser, so its deletion is refused.
  EXPECT_EQ(Said(CallAs(root, "DELETE", "/admin/api/v1/administrators/" + std::to_string(root_))),
            R"(403 {"errno":106,"errmsg":"forbidden"})");
  EXPECT_EQ(Admins(), 2);

  // With two superusers either may go, even by its own request. Afterwards root is the last one
  // again, which sets up the final refusal.
  int64_t second = AddAdmin("second", "second@example.com", true);
  EXPECT_EQ(Said(CallAs(TokenOf(second, "second"), "DELETE", "/admin/api/v1/administrators/" + std::to_string(second))),
            "200 ");
  EXPECT_EQ(Said(CallAs(root, "DELETE", "/admin/api/v1/administrators/" + std::to_string(staff_))), "200 ");
  EXPECT_EQ(Admins(), 1);
  // The rule holds as well when root is the only account left.
  EXPECT_EQ(Said(CallAs(root, "DELETE", "/admin/api/v1/administrators/" + std::to_string(root_))),
            R"(403 {"errno":106,"errmsg":"forbidden"})");
}

// Catches: the old password compared before the new one passed its rules,
// 8 characters demanded on a change, or another's password set for an
// unknown id.
TEST_F(AdministratorsTest, PasswordChanges) {
  const std::string staff = TokenOf(staff_, "staff");
  // Kept so that each refused change can be shown to have left the hash untouched.
  const std::string before = StoredHash(staff_);
  struct Row {
    const char* name;
    json body;
    std::string said;
  };
  // The rows with a wrong old password and a bad new one show the order: 200 or 238 is answered,
  // and 202 appears only once the new password has passed its rules. Five characters are too few
  // and six are enough here, unlike the eight needed at creation.
  const Row own[] = {
      {"second differs",
       {{"old_password", "secret123"}, {"new_password", "abcdef"}, {"new_password2", "abcdeg"}},
       R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"no old",
       {{"new_password", "abcdef"}, {"new_password2", "abcdef"}},
       R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"5 characters, wrong old",
       {{"old_password", "wrong"}, {"new_password", "abcde"}, {"new_password2", "abcde"}},
       R"(400 {"errno":200,"errmsg":"Insufficient password length"})"},
      {"a blank, wrong old",
       {{"old_password", "wrong"}, {"new_password", "abc def"}, {"new_password2", "abc def"}},
       R"(400 {"errno":238})"},
      {"wrong old",
       {{"old_password", "wrong"}, {"new_password", "abcdef"}, {"new_password2", "abcdef"}},
       R"(400 {"errno":202,"errmsg":"Password mistake"})"},
  };
  for (const auto& c : own) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Said(CallAs(staff, "PUT", "/admin/api/v1/password", c.body)), c.said);
    EXPECT_EQ(StoredHash(staff_), before);
  }
  // The right old password with six characters goes through, and the stored hash must be that of
  // the new password.
  EXPECT_EQ(Said(CallAs(staff, "PUT", "/admin/api/v1/password",
                        {{"old_password", "secret123"}, {"new_password", "abcdef"}, {"new_password2", "abcdef"}})),
            "200 ");
  EXPECT_EQ(StoredHash(staff_), mirel::Pbkdf2("abcdef"));

  const std::string root = TokenOf(root_, "root");
  // A superuser setting another account's password sends no old one; the two copies of the new one
  // are still required.
  const json six = {{"new_password", "uvwxyz"}, {"new_password2", "uvwxyz"}};
  // An unknown id must be reported, not answered with 200 as a deletion is.
  EXPECT_EQ(Said(CallAs(root, "PUT", "/admin/api/v1/password/999999", six)),
            R"(500 {"errno":151,"errmsg":"database error"})");
  // The minimum of six holds on this route too: "uvwxy" has five characters and is refused, and
  // "uvwxyz" is then accepted.
  EXPECT_EQ(Said(CallAs(root, "PUT", "/admin/api/v1/password/" + std::to_string(staff_),
                        {{"new_password", "uvwxy"}, {"new_password2", "uvwxy"}})),
            R"(400 {"errno":200,"errmsg":"Insufficient password length"})");
  EXPECT_EQ(Said(CallAs(root, "PUT", "/admin/api/v1/password/" + std::to_string(staff_), six)), "200 ");
  EXPECT_EQ(StoredHash(staff_), mirel::Pbkdf2("uvwxyz"));
}

// Catches: a descending key sorted ascending, a key with anything after
// its direction reaching the query, or an item without one of its two
// creation times.
TEST_F(AdministratorsTest, NotificationRecordsSortAndPage) {
  // The rows go in as old, new, mid, which is neither ascending nor descending by time, so a query
  // that ignored the sort key could not pass by luck.
  ASSERT_TRUE(db(testing_util::AdminDb::kZerin)
                  .Exec("INSERT INTO `notification_record` (`title`, `state`, `create_at`) VALUES "
                        "('old', 1, '2024-01-01 00:00:00'), ('new', 0, '2024-03-01 00:00:00'), "
                        "('mid', 1, '2024-02-01 00:00:00')")
                  .ok());
  const std::string staff = TokenOf(staff_, "staff");
  // Flattens an answer into one line, such as "200 total=3 new mid old", so that status, total and
  // order are compared together. A refusal becomes its status and raw body.
  auto titles = [&](const std::string& query) {
    auto r = CallAs(staff, "GET", "/admin/api/v1/notification_record" + query);
    std::string out = std::to_string(r.status);
    if (r.status != 200) return out + " " + r.body;
    auto j = json::parse(r.body);
    out += " total=" + j["total"].dump();
    for (const auto& item : j["items"]) out += " " + item["title"].get<std::string>();
    return out;
  };
  // %20 is a blank in the query. Direction is given by a word in either case or by a leading
  // minus, but not by both, and even a trailing blank after the word is refused. By title the
  // order is mid, new, old, so page 2 of size 2 holds just "old" while the total stays 3.
  const std::pair<std::string, std::string> cases[] = {
      {"?order_by=create_at%20desc", "200 total=3 new mid old"},
      {"?order_by=create_at%20DESC", "200 total=3 new mid old"},
      {"?order_by=-create_at", "200 total=3 new mid old"},
      {"?order_by=create_at", "200 total=3 old mid new"},
      {"?order_by=title%20asc&page_no=2&page_size=2", "200 total=3 old"},
      {"?order_by=create_at%20descx", R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"?order_by=create_at%20desc%20", R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"?order_by=-create_at%20desc", R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"?order_by=password", R"(400 {"errno":107,"errmsg":"invalid param"})"},
      {"?page_size=2", R"(400 {"errno":107,"errmsg":"invalid param"})"},
  };
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(titles(query), want);
  }
  auto j = json::parse(CallAs(staff, "GET", "/admin/api/v1/notification_record?order_by=-create_at").body);
  const auto& item = j["items"][0];
  // 1709251200 is 2024-03-01 00:00:00 UTC in Unix seconds, the newest row's time. The item carries
  // the same moment twice, as this number and as the text in `CreateAt`.
  EXPECT_EQ(item["create_at"], 1709251200);
  ASSERT_TRUE(item["CreateAt"].is_string()) << item.dump();
  // The first 19 characters run up to the seconds, so a fraction or zone after them does not
  // affect the comparison.
  EXPECT_EQ(item["CreateAt"].get<std::string>().substr(0, 19), "2024-03-01T00:00:00") << item.dump();
}

}  // namespace
}  // namespace admin::testing
