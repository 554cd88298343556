// The own-company routes and the picture upload of the company program,
// over HTTP on the real program: the company view, the rename rules and
// the reload, the zones without secrets, the members and their roles, and
// totals, activities and pictures limited to the caller's company.
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"
#include "platform/image/image.h"
#include "testing/manager/stand_in.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

// 24-character ids; their first characters name the picture directories.
const std::string kMain = "a00000000000000000000003";   // company A's main administrator
const std::string kAdmin = "b00000000000000000000002";  // a company administrator of A
const std::string kUser = "c00000000000000000000000";   // an ordinary user of A
const std::string kMaker = "d00000000000000000000001";  // a user of A who may create workspaces
const std::string kOther = "e00000000000000000000002";  // a company administrator of B

class OwnCompanyTest : public CompanyProcessTest {
 protected:
  void SetUp() override {
    CompanyProcessTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function only, so without this test
    // the rows below would be written to databases that may not be there.
    if (HasFatalFailure()) return;
    auto& z = zerin();
    rows::Company(z, "ca", "Alpha Co");
    rows::Company(z, "cb", "Beta Co");
    // There is no WHERE, so both companies get a running term; the token check would otherwise
    // answer 292 "company has expired" before a handler is reached.
    rows::Sql(z, "UPDATE `company` SET `expired_at` = '2099-01-01 00:00:00'");
    // The last argument is the company role: 3 for the main administrator, 2 for an administrator,
    // 1 and 0 for users whom the token check turns away. Four of the five users belong to "ca",
    // the number the tests below count on.
    rows::User(z, kMain, "main", "ca", "", 3);
    rows::User(z, kAdmin, "admin", "ca", "", 2);
    rows::User(z, kUser, "user", "ca", "", 0);
    rows::User(z, kMaker, "maker", "ca", "", 1);
    rows::User(z, kOther, "other", "cb", "", 2);
    ASSERT_TRUE(manager_.Start(R"({"users": [], "projects": [], "zones": []})").ok());
    WriteProfile(ProfileText("[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n"));
    ASSERT_TRUE(Start()) << Output();
  }
  platform::db::Db& zerin() { return db(testing_util::AdminDb::kZerin); }
  // The program under test runs on the real clock, so the expiry does too. 1000 s ahead lies
  // outside the 300-s renewal window, so these calls bring no fresh token.
  static std::string TokenFor(const std::string& user) {
    return Token(user, kKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1000);
  }
  platform::http::ClientResponse As(const std::string& user, const std::string& method, const std::string& path,
                                    const json& body = nullptr) {
    return CallAs(TokenFor(user), method, "/zerin_admin/api/v1" + path, body);
  }
  // Folds status and body into one text, so a single comparison covers both; a success without a
  // body reads "200 " with the trailing blank.
  static std::string Said(const platform::http::ClientResponse& r) { return std::to_string(r.status) + " " + r.body; }
  // Reads the stored row rather than asking the program, so a refused change that was stored all
  // the same would be noticed.
  int64_t CompanyRole(const std::string& user) {
    return rows::Count(zerin(), "SELECT `company_role` FROM `user` WHERE `user_id` = '" + user + "'");
  }

  manager::StandIn manager_;
};

// Catches: the term missing from the view, platform-only members in it,
// or a company administrator's view of another company.
TEST_F(OwnCompanyTest, CompanyViewCarriesTheTerm) {
  auto r = As(kAdmin, "GET", "/zerin/company");
  // Stops the test on a refusal, with the body in the message, before fields of an error answer
  // are compared.
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = json::parse(r.body);
  EXPECT_EQ(j["id"], "ca");
  EXPECT_EQ(j["name"], "Alpha Co");
  // 4070908800 is 2099-01-01 00:00:00 UTC in seconds, the end that SetUp stored.
  EXPECT_EQ(j["expired_at"], 4070908800);
  EXPECT_EQ(j["create_at"], 1700000000);
  // Parsed as ordered_json, which keeps the members in the order they were sent, so the dump
  // checks the order of the term's keys as well as their values.
  EXPECT_EQ(nlohmann::ordered_json::parse(r.body)["term"].dump(),
            R"({"account_quota":10,"expired_at":4070908800,"error":""})");
  EXPECT_FALSE(j.contains("zones"));
  EXPECT_FALSE(j.contains("admin"));
}

// Catches: the own name refused, another company's name accepted, a
// blank name stored, the reload not asked for (or asked for after a
// refusal), and the users' company text left stale.
TEST_F(OwnCompanyTest, RenameRulesThenReload) {
  struct Case {
    const char* name;
    json body;
    std::string said;
  };
  // Each row is sent by the company administrator, who may rename, so the refusal comes from the
  // value alone. The long values fail at 256 bytes, each with the text of its own field, and the
  // wrong JSON type fails while the body is read.
  const Case refused[] = {
      {"another company's name", {{"name", "Beta Co"}}, R"(500 {"errno":298,"errmsg":"The name is already in use"})"},
      {"blank name", {{"name", "   "}}, R"(400 {"errno":107,"errmsg":"Name is invalid"})"},
      {"name of 256 bytes", {{"name", std::string(256, 'n')}}, R"(400 {"errno":107,"errmsg":"Name is invalid"})"},
      {"short name of 256 bytes",
       {{"short_name", std::string(256, 's')}},
       R"(400 {"errno":107,"errmsg":"shortName is invalid"})"},
      {"picture URL of 256 bytes",
       {{"pic_url", std::string(256, 'p')}},
       R"(400 {"errno":107,"errmsg":"PicUrl is invalid"})"},
      {"description of 256 bytes",
       {{"description", std::string(256, 'd')}},
       R"(400 {"errno":107,"errmsg":"Description is invalid"})"},
      {"name not a text",
       {{"name", 1}},
       R"(400 {"errno":107,"errmsg":"code=400, message=Unmarshal type error: expected=string, got=number, field=name, offset=0"})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Said(As(kAdmin, "PUT", "/zerin/company", c.body)), c.said);
  }
  EXPECT_TRUE(manager_.RequestsTo("POST", "/reload_company/ca").empty());
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `company` WHERE `id` = 'ca' AND `name` = 'Alpha Co'"), 1);

  // The company's own name, with blanks around it, does not count as already in use. This call
  // changes nothing visible yet still asks for a reload, which makes it the first of the two
  // counted below.
  EXPECT_EQ(Said(As(kAdmin, "PUT", "/zerin/company", {{"name", " Alpha Co "}})), "200 ");
  EXPECT_EQ(Said(As(kMain, "PUT", "/zerin/company", {{"name", "Alpha Two"}, {"description", " the second "}})), "200 ");
  EXPECT_EQ(manager_.RequestsTo("POST", "/reload_company/ca").size(), 2u);
  // The blanks around the description are gone, and the short name, absent from both bodies, keeps
  // its old value: a field left out is not cleared.
  EXPECT_EQ(rows::Count(zerin(),
                        "SELECT COUNT(*) FROM `company` WHERE `id` = 'ca' AND `name` = 'Alpha Two' AND "
                        "`description` = 'the second' AND `short_name` = 'Alpha Co'"),
            1);
  // All four users of "ca" carry the new company text, whoever made the change; the user of "cb"
  // would make it five.
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `user` WHERE `company` = 'Alpha Two'"), 4);
  // Asks the program as well as the table, since a copy of the company kept from before the rename
  // would still show the old name.
  EXPECT_EQ(json::parse(As(kAdmin, "GET", "/zerin/company").body)["name"], "Alpha Two");

  // A refusal by the management service reaches the caller as it was given: status 409, number 301
  // and the text "busy".
  manager_.RefuseCall("POST", "/reload_company/:id", 3, 409, 301, "busy");
  EXPECT_EQ(Said(As(kAdmin, "PUT", "/zerin/company", {{"short_name", "A"}})), R"(409 {"errno":301,"errmsg":"busy"})");
}

// Catches: a zone's secret in the answer, the public zones not offered to
// a company without bindings, or another company's bindings shown.
TEST_F(OwnCompanyTest, ZonesWithoutSecrets) {
  auto& z = zerin();
  // "ca" starts with no binding, while the private zone is bound to "cb" only. The first listings
  // must therefore show the two public zones and nothing of the other company.
  rows::Zone(z, "za000000000000000000000p", "public one", 0);
  rows::Zone(z, "zb000000000000000000000p", "public two", 0);
  rows::Zone(z, "zc000000000000000000000x", "private", 1);
  rows::BindZone(z, "cb", "zc000000000000000000000x", 1700000000);
  // Turns an answer into one line such as "total=2 public one public two", or into status and body
  // when refused, so that each query below is one comparison.
  auto names = [&](const std::string& query) {
    auto r = As(kAdmin, "GET", "/zerin/company/zones" + query);
    if (r.status != 200) return Said(r);
    // Searches the raw body instead of looking up a member, so the word is found at whatever depth
    // and under whatever key it appears.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.body;
    auto j = json::parse(r.body);
    std::string out = "total=" + j["total"].dump();
    for (const auto& zone : j["zones"]) {
      EXPECT_FALSE(zone.contains("stat")) << zone.dump();
      out += " " + zone["name"].get<std::string>();
    }
    return out;
  };
  EXPECT_EQ(names("?order_by=name"), "total=2 public one public two");
  // The total counts the zones before paging: two match although the page holds one, and
  // descending order puts "public two" first.
  EXPECT_EQ(names("?order_by=-name&page_no=1&page_size=1"), "total=2 public two");
  EXPECT_EQ(names("?order_by=name;drop"), R"(400 {"errno":107,"errmsg":"invalid param"})");
  // A binding replaces the public offer instead of adding to it: with one zone bound the total
  // falls from 2 to 1 and both public zones are gone.
  rows::BindZone(z, "ca", "zc000000000000000000000x", 1700000000);
  EXPECT_EQ(names(""), "total=1 private");
}

// Catches: the count under another key, the manager filter ignored,
// another company's members listed, or a paging error in other words.
TEST_F(OwnCompanyTest, MembersOfTheOwnCompany) {
  // A blacklisted user remains a member, so "user" is still expected in the full listing below.
  rows::Blacklist(zerin(), kUser);
  auto ids = [&](const std::string& query) {
    auto r = As(kAdmin, "GET", "/zerin/company/members" + query);
    if (r.status != 200) return Said(r);
    auto j = json::parse(r.body);
    // The answer spells this key "totel". If it were missing, operator[] would yield null and the
    // line would begin "totel=null", failing the comparison.
    std::string out = "totel=" + j["totel"].dump();
    for (const auto& m : j["members"]) out += " " + m["username"].get<std::string>();
    return out;
  };
  EXPECT_EQ(ids("?order_by=username"), "totel=4 admin main maker user");
  // Company roles 3 and 2 count as managers; "maker" with role 1 does not.
  EXPECT_EQ(ids("?only_manager=yes&order_by=-username"), "totel=2 main admin");
  // "ma" matches "main" and "maker" but not "admin". With one entry a page, the second page holds
  // "maker" while the total stays 2.
  EXPECT_EQ(ids("?filter=ma&order_by=username&page_no=2&page_size=1"), "totel=2 maker");
  // A page size without a page number is refused, and the message is the whole printed error, not
  // just its reason.
  EXPECT_EQ(ids("?page_size=1"),
            R"(400 {"errno":107,"errmsg":"<Error(http:400 code:107 reason:invalid pagination params)>"})");
  auto j = json::parse(As(kAdmin, "GET", "/zerin/company/members?filter=main").body);
  ASSERT_EQ(j["members"].size(), 1u);
  EXPECT_EQ(j["members"][0]["create_at"], 1700000000);
  EXPECT_EQ(j["members"][0]["company_role"], 3);
}

// Catches: a main administrator made here, a role outside the company's
// stored, a user of another company (or the caller) changed, a company
// administrator changing roles, and the entries before a refusal undone.
TEST_F(OwnCompanyTest, MemberRoles) {
  // Sent as raw text because the body is deliberately broken JSON. The answer is 403 and not 400,
  // which shows that the rank is tested before the body is read; role 2 passes the token check but
  // may not change roles.
  EXPECT_EQ(Said(CallBody("PUT", "/zerin_admin/api/v1/zerin/company/members", "{",
                          {{"X-ZERIN-ADMIN-AUTH", "Bearer " + TokenFor(kAdmin)}})),
            R"(403 {"errno":106,"errmsg":"forbidden"})");
  struct Case {
    const char* name;
    json body;
    std::string said;
  };
  // These calls come from the main administrator, so each refusal is about the entry itself. Role
  // 3 is a known role that may not be given here and answers 403, whereas 7 and -1 are no roles at
  // all and answer 400. The R"x( delimiter is needed because that text contains )" itself.
  const Case refused[] = {
      {"role 3", json::array({{{"user_id", kUser}, {"company_role", 3}}}),
       R"(403 {"errno":106,"errmsg":"not set admin role!"})"},
      {"role 7", json::array({{{"user_id", kUser}, {"company_role", 7}}}),
       R"(400 {"errno":107,"errmsg":"company role error"})"},
      {"role -1", json::array({{{"user_id", kUser}, {"company_role", -1}}}),
       R"(400 {"errno":107,"errmsg":"company role error"})"},
      {"another company's user", json::array({{{"user_id", kOther}, {"company_role", 1}}}),
       R"(400 {"errno":107,"errmsg":"user id )" + kOther + R"x( is not in the same company(ca)"})x"},
      {"unknown user", json::array({{{"user_id", "nobody"}, {"company_role", 1}}}),
       R"(400 {"errno":107,"errmsg":"user id nobody not found"})"},
      {"the caller itself", json::array({{{"user_id", kMain}, {"company_role", 2}}}),
       R"(403 {"errno":106,"errmsg":"forbidden"})"},
      {"not a list", json{{"user_id", kUser}},
       R"(400 {"errno":107,"errmsg":"code=400, message=Unmarshal type error: expected=array, got=object, field=, offset=0"})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Said(As(kMain, "PUT", "/zerin/company/members", c.body)), c.said);
    EXPECT_EQ(CompanyRole(kUser), 0);
  }
  EXPECT_EQ(CompanyRole(kOther), 2);

  // Entries are applied in order and are not one transaction: the first sets the user to role 2,
  // then the second is refused for asking for role 3, and the call answers 403 as a whole.
  EXPECT_EQ(
      Said(As(kMain, "PUT", "/zerin/company/members",
              json::array({{{"user_id", kUser}, {"company_role", 2}}, {{"user_id", kMaker}, {"company_role", 3}}}))),
      R"(403 {"errno":106,"errmsg":"not set admin role!"})");
  EXPECT_EQ(CompanyRole(kUser), 2) << "the entry before the refused one stays changed";
  // The separate `role` column moves along with the company role: 0 while the user is a company
  // administrator, 1 once the company role is back to 0 below.
  EXPECT_EQ(rows::Count(zerin(), "SELECT `role` FROM `user` WHERE `user_id` = '" + kUser + "'"), 0);
  EXPECT_EQ(CompanyRole(kMaker), 1);
  EXPECT_EQ(Said(As(kMain, "PUT", "/zerin/company/members", json::array({{{"user_id", kUser}, {"company_role", 0}}}))),
            "200 ");
  EXPECT_EQ(CompanyRole(kUser), 0);
  EXPECT_EQ(rows::Count(zerin(), "SELECT `role` FROM `user` WHERE `user_id` = '" + kUser + "'"), 1);
}

// Catches: another company's rows counted or listed.
TEST_F(OwnCompanyTest, TotalsAndActivitiesOfTheOwnCompany) {
  auto& z = zerin();
  // One workspace for "ca" against two for "cb", so that a count of the wrong company (2) or of
  // both (3) differs from the expected 1.
  rows::Workspace(z, "wa0000000000000000000000", "alpha ws", "ca");
  rows::Workspace(z, "wb0000000000000000000000", "beta ws", "cb");
  rows::Workspace(z, "wb0000000000000000000001", "beta ws 2", "cb");
  auto totals = json::parse(As(kAdmin, "GET", "/zerin/totals").body);
  EXPECT_EQ(totals["users_count"], 4) << totals.dump();
  EXPECT_EQ(totals["workspaces_count"], 1) << totals.dump();
  EXPECT_EQ(Said(As(kAdmin, "GET", "/zerin/totals?beg=x")),
            R"(400 {"errno":107,"errmsg":"strconv.ParseInt: parsing \"x\": invalid syntax"})");

  // The company program reads the operation log from its log database.
  auto& log = db(testing_util::AdminDb::kLog);
  // Each row holds id, company, action and the seconds after 1700000000. The row of "cb" lies
  // between those of "ca" in time, so it would appear in the middle of an unlimited list.
  const std::tuple<const char*, const char*, int, int> ops[] = {{"000000000000000000000001", "ca", 1, 60},
                                                                {"000000000000000000000002", "cb", 1, 120},
                                                                {"000000000000000000000003", "ca", 3, 180},
                                                                {"000000000000000000000004", "ca", 1, 240}};
  for (const auto& [id, company, action, at] : ops) {
    ASSERT_TRUE(log.Exec("INSERT INTO `log_op` (`id`, `operator_id`, `action`, `operation_at`, `company_id`) "
                         "VALUES (?, 'op', ?, FROM_UNIXTIME(?), ?)",
                         std::string(id), action, 1700000000 + at, std::string(company))
                    .ok());
  }
  auto list = [&](const std::string& query) {
    auto r = As(kAdmin, "GET", "/zerin/activities" + query);
    if (r.status != 200) return Said(r);
    auto j = json::parse(r.body);
    std::string out = "total=" + j["total"].dump();
    // Prints the offset only, so 1700000240 reads as 240 and each entry can be matched to its row
    // above.
    for (const auto& a : j["activities"]) out += " " + std::to_string(a["operation_at"].get<int64_t>() - 1700000000);
    return out;
  };
  EXPECT_EQ(list(""), "total=3 240 180 60");
  // "ca" has two entries with action 1, at 240 and 60. Newest first and one a page, the second
  // page holds 60.
  EXPECT_EQ(list("?action=1&page_no=2&page_size=1"), "total=2 60");
  EXPECT_EQ(list("?action=1.5"), R"(400 {"errno":107,"errmsg":"strconv.ParseInt: parsing \"1.5\": invalid syntax"})");
}

// Catches: a company picture not named by the caller's id, a second
// upload of the same name kept beside the first, or a text file stored.
TEST_F(OwnCompanyTest, PicturesNamedByTheCaller) {
  auto img = platform::image::Canvas(6, 4, 100);
  ASSERT_TRUE(img.ok());
  // Builds the multipart body by hand: each part opens with "--" and the boundary, and the last
  // line adds "--" at the end. The part claims image/png for every upload, the text file included,
  // so the refusal further down cannot come from the declared type.
  auto upload = [&](const std::string& name, const std::string& content) {
    const std::string b = "----zerinCompanyPic";
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"pic_type\"\r\n\r\navatar\r\n--" + b +
                       "\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"" + name +
                       "\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n--" + b + "--\r\n";
    return CallBody("POST", "/zerin_admin/api/v1/pic", body, {{"X-ZERIN-ADMIN-AUTH", "Bearer " + TokenFor(kAdmin)}},
                    "multipart/form-data; boundary=" + b);
  };
  const std::string first = platform::image::EncodePng(*img).value_or("");
  auto r = upload("face.png", first);
  ASSERT_EQ(r.status, 200) << r.body;
  // The directory "b" is the first character of the caller's id. The answer names the "_rotate"
  // picture, while the bytes as uploaded are stored under the plain name checked next.
  EXPECT_EQ(r.body, R"({"path":"/static/img/avatar/b/)" + kAdmin + R"(_face_rotate.png"})");
  const std::string stored = confDir().path() + "/pic/img/avatar/b/" + kAdmin + "_face.png";
  EXPECT_EQ(testing_util::TempDir::Read(stored), first);

  img->SetPixel(0, 0, 0x00FF0000);
  const std::string second = platform::image::EncodePng(*img).value_or("");
  // Guards the overwrite check: if both pictures encoded to the same bytes, the comparison after
  // the second upload would pass even with the old file still in place.
  ASSERT_NE(second, first);
  EXPECT_EQ(upload("face.png", second).status, 200);
  EXPECT_EQ(testing_util::TempDir::Read(stored), second);

  auto text = upload("notes.txt", "words");
  EXPECT_EQ(text.status, 400) << text.body;
  // Three uploads leave two files, the stored "face.png" and one more, in line with the "_rotate"
  // name in the answer. A second copy of the picture or a stored text file would raise the count;
  // directories are visited too but add 0.
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(confDir().path() + "/pic"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace company::testing
