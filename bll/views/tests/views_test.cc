// Golden JSON of the response views: key order, embedded records, unset
// times, null against left out, and the secrets that never leave.
#include "bll/views/views.h"

#include <gtest/gtest.h>

namespace bll::views {
namespace {

namespace m = domain::models;

// 2019-07-05 08:03:09 UTC
constexpr int64_t kT = 1562313789;

// The keys of the record user() builds, without braces and without a trailing comma, so a row can
// append more keys or close the object. The times are missing because the record's own JSON has
// none; the view adds them.
const char* kUserKeys =
    R"("id":"u1","username":"ann","product_code":"","language":"","time_zone":0,"email":"","phone_number":"",)"
    R"("pic_url":"","account":"","role":0,"company_role":0,"sg_id":"","company_id":"","company":"","online":0,)"
    R"("in_blacklist":false)";

// update_at stays 0 so that the unset form shows beside a set create_at. The password is there to
// be searched for in the output.
m::User user() {
  m::User u;
  u.id = "u1";
  u.user_name = "ann";
  u.password = "pw-hash";
  u.create_at = kT;
  return u;
}

std::string obj(const std::string& inner) { return "{" + inner + "}"; }

// Catches: own keys in another order or before the record's, a record key
// written twice, an unset time as 0 where the console expects
// -62135596800 (and the reverse for job times), and handler members left
// out instead of null.
TEST(Views, GoldenForms) {
  m::User u = user();

  m::Workspace w;
  w.id = "w1";
  w.creater = u;  // the record's own creater: replaced by the view's (unfilled) one
  // Set on the record, yet the row below expects null: NewWorkspace doesn't carry it over.
  w.stat = m::WorkspaceStat{};

  m::Company c;
  c.id = "c1";
  c.create_at = kT;
  // Three different figures, so a swap among members, workspaces and packages shows up in the row.
  c.stat = m::CompanyStat{3, 2, 1};

  m::PackageJob job;
  job.id = "j1";
  job.create_at = kT;
  // A copy, so that job itself stays enabled for the row that expects "disable":null.
  m::PackageJob disabled = job;
  disabled.is_disable = true;
  disabled.disable_by = "admin";
  disabled.disable_at = kT;

  m::FileJob fj;
  fj.id = "f1";
  // With just the start set, one row shows both rules for jobs: start 1562313789 and finish 0,
  // while the unset create_at gives -62135596800.
  fj.start_at = kT;

  m::SecurityGroup g;
  g.sg_id = "g1";
  // g is copied while it has no rules, so one row gets null details and the other a list of one.
  m::SecurityGroup g2 = g;
  // The last two values are create_at and update_at in that order; the row expects 1562313789 and
  // -62135596800, printed with update_at first.
  g2.details.push_back(m::SecurityGroupDetail{7, "g1", "10.0.0.0/8", 1, "lan", kT, 0});
  g2.company = c;

  m::UserWorkspace uw;
  uw.user = u;
  // This record feeds two views. As a workspace member its user carries the converted times and
  // security_group; as a user workspace it shows the bare record's keys, and the time is named
  // JoinAt.
  uw.join_at = kT;

  m::TransferTask t;
  t.id = "t1";
  // finish_at stays unset: a task gives -62135596800 for it where a job gives 0.
  t.start_at = kT;

  m::OperationLog ol;
  ol.operator_id = "o1";
  ol.operation_at = kT;

  m::Blacklist bl;
  bl.user_id = "u1";
  bl.operate_id = "admin";
  // Differs from the kT passed to the view, so a 5 in the output would mean the record's time had
  // won over the view's.
  bl.operated_at = 5;

  m::AuthUser au;
  au.id = 4;
  au.user_name = "root";
  // Has to be absent from the row's text, which lists the four keys an administrator shows.
  au.password = "hash";
  au.email = "r@x.io";
  au.is_superuser = true;

  struct Row {
    const char* name;
    Json got;
    std::string want;
  };
  const Row rows[] = {
      {"user", Json(*NewUser(&u)),
       obj(std::string(kUserKeys) + R"(,"create_at":1562313789,"update_at":-62135596800,"security_group":null)")},
      {"workspace", Json(*NewWorkspace(&w)),
       R"({"id":"w1","name":"","description":"","creater_id":"","creater_name":"","zone_id":"","pkg_expire":0,)"
       R"("pkg_expire_after_download":0,"allow_pkg_level_expiration":false,"max_segs_num":0,"min_seg_size":0,)"
       R"("max_seg_size":0,"max_upload_bandwidth":0,"max_download_bandwidth":0,"save_mode":0,"pic_url":"",)"
       R"("company_id":"","creater":null,"zone":null,"stat":null,"company":null,"create_at":-62135596800,)"
       R"("update_at":-62135596800})"},
      {"company", Json(*NewCompany(&c)),
       R"({"id":"c1","name":"","short_name":"","pic_url":"","description":"","storage_quota":0,"account_quota":0,)"
       R"("create":"2019-07-05T08:03:09Z","update":null,"stat":{"members_cnt":3,"workspaces_cnt":2,)"
       R"("packages_cnt":1},"zones":null,"admin":null,"expired_at":-62135596800,"create_at":1562313789,)"
       R"("update_at":-62135596800})"},
      {"package job", Json(*NewPackageJob(&job)),
       R"({"id":"j1","user_id":"","operation":0,"state":0,"is_read":false,"finished_times":0,"is_disable":false,)"
       R"("user":null,"disable":null,"start_time":0,"finish_time":0,"create_at":1562313789,"finished_size":0})"},
      {"disabled package job", Json(*NewPackageJob(&disabled))["disable"],
       R"({"by":"admin","at":1562313789,"by_name":""})"},
      {"file job", Json(*NewFileJob(&fj)),
       R"({"id":"f1","user_id":"","file_id":"","operation":0,"package_id":"","state":0,"finished_size":0,)"
       R"("segs_state_bitmap":"","checked":"","finished_times":0,"user":null,"start_at":1562313789,"finish_at":0,)"
       R"("create_at":-62135596800,"update_at":-62135596800})"},
      {"security group without rules", Json(*NewSecurityGroup(&g)),
       R"({"id":"g1","name":"","description":"","company_id":"","create_at":-62135596800,)"
       R"("update_at":-62135596800,"details":null,"company":null})"},
      {"security group rules", Json(*NewSecurityGroup(&g2))["details"],
       R"([{"id":7,"sg_detail":"10.0.0.0/8","type":1,"description":"lan","update_at":-62135596800,)"
       R"("create_at":1562313789}])"},
      {"security group company", Json(*NewSecurityGroup(&g2))["company"]["create_at"], "1562313789"},
      {"workspace member", Json(NewWorkspaceMember(uw)),
       obj(R"("user":{)" + std::string(kUserKeys) +
           R"(,"create_at":1562313789,"update_at":-62135596800,"security_group":null},"join_at":1562313789)")},
      {"user workspace", Json(*NewUserWorkspace(&uw)),
       obj(R"("user":{)" + std::string(kUserKeys) + R"(},"JoinAt":1562313789)")},
      {"transfer task times", Json(NewTransferTask(t))["start_at"], "1562313789"},
      {"transfer task unset finish", Json(NewTransferTask(t))["finish_at"], "-62135596800"},
      {"activity", Json(*NewActitity(&ol)),
       R"({"operator_id":"o1","operator_name":"","to_user_id":"","to_user_name":"","action":0,"details":"",)"
       R"("workspace_id":"","workspace_name":"","ip":"","data":"","company_id":"","operation_at":1562313789})"},
      {"blacklist", Json(UserBlacklist{bl, kT}),
       R"({"user_id":"u1","user":null,"operate_id":"admin","company":null,"operate_at":1562313789})"},
      {"administrator", Json(NewAdministrator(au)),
       R"({"id":4,"user_name":"root","email":"r@x.io","is_superuser":true})"},
      {"information", Json(Information{"3.1", "zerin", false}),
       R"({"version":"3.1","server_name":"zerin","has_administrator":false})"},
      {"rich package without jobs", Json(RichPackage{}), R"({"package":null})"},
      {"rich file with an empty receiver list",
       Json(RichFile{std::nullopt, std::nullopt, std::vector<FileJob>{}, std::nullopt}), R"({"file":null})"},
  };
  // Comparing dumps makes key order, nulls and left-out keys count. Parsing want first gives both
  // sides the same spacing and escapes. EXPECT rather than ASSERT lets the remaining rows run,
  // with the trace naming the one that failed.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.got.dump(), Json::parse(r.want).dump());
  }
}

// Catches: a view that forwards a stored secret: the mail password (in its
// stored Base64 form or otherwise), a zone's signing key, a user's hash.
TEST(Views, SecretsNeverLeave) {
  m::SmtpServer s;
  s.account = "mailer";
  s.password = "bWFpbC1wYXNz";
  s.tls = true;
  std::string smtp = Json(*NewSmtpServer(&s)).dump();
  EXPECT_EQ(smtp, R"({"enable":false,"contact_name":"","description":"","host":"","port":0,"account":"mailer",)"
                  R"("password":"","tls":true,"create_at":-62135596800,"update_at":-62135596800})");

  m::Zone z;
  z.id = "z1";
  z.secret_key = "zone-secret-k3y";
  std::string zone = Json(NewZone(z)).dump();
  // The word occurs in the key name and in the value above, so one search covers both. The full
  // comparison after it also pins the order.
  EXPECT_EQ(zone.find("secret"), std::string::npos) << zone;
  EXPECT_EQ(zone, R"({"id":"z1","name":"","host":"","description":"","type":0,"stat":null,)"
                  R"("create_at":-62135596800,"update_at":-62135596800})");

  m::User u = user();
  // Searches for the value, not the key, so it would be found under whatever name it was written.
  EXPECT_EQ(Json(*NewUser(&u)).dump().find("pw-hash"), std::string::npos);
}

// Catches: the notification view losing either form of its creation time.
TEST(Views, NotificationRecordCarriesBothTimes) {
  m::NotificationRecord n;
  n.id = 3;
  n.state = 1;
  n.create_at = kT;
  // The text form comes from the record's JSON or is added by to_json; create_at follows it as
  // seconds. Both describe kT.
  EXPECT_EQ(Json(*NewNotificationRecord(&n)).dump(),
            R"({"id":3,"title":"","send":"","receiver":"","state":1,"details":"",)"
            R"("CreateAt":"2019-07-05T08:03:09Z","create_at":1562313789})");
}

// Catches: a null-in constructor that answers an empty view instead of
// null, and the report views losing the job view's keys.
TEST(Views, NullInNullOutAndReportViews) {
  EXPECT_FALSE(NewUser(nullptr));
  EXPECT_FALSE(NewWorkspace(nullptr));
  EXPECT_FALSE(NewCompany(nullptr));
  EXPECT_FALSE(NewPackageJob(nullptr));
  EXPECT_FALSE(NewFileJob(nullptr));
  EXPECT_FALSE(NewSecurityGroup(nullptr));
  EXPECT_FALSE(NewSmtpServer(nullptr));
  EXPECT_FALSE(NewActitity(nullptr));
  EXPECT_FALSE(NewNotificationRecord(nullptr));
  EXPECT_FALSE(NewUserWorkspace(nullptr));
  EXPECT_FALSE(NewPackageJobV2(nullptr));

  m::PackageJob job;
  job.id = "j1";
  // The record isn't null, so the optional holds a value. package and recipients stay unset to
  // show up as null in the tail.
  PackageJobV2 v2 = *NewPackageJobV2(&job);
  v2.average_speed = 20;
  v2.ip_addrs = std::vector<std::string>{"A", "B"};
  v2.sender = "ann";
  Json j(v2);
  EXPECT_EQ(j["start_time"], 0);
  const std::string tail =
      R"("finished_size":0,"package":null,"average_speed":20,"ip_addrs":["A","B"],"sender":"ann","recipients":null})";
  std::string text = j.dump();
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  m::FileJob fj;
  fj.id = "f1";
  Json f(NewFileJobV2(fj));
  std::vector<std::string> keys;
  for (const auto& [k, v] : f.items()) keys.push_back(k);
  // Seven is the number of keys the file report adds after the job's; the iterator arithmetic
  // needs keys to hold at least that many.
  std::vector<std::string> last(keys.end() - 7, keys.end());
  EXPECT_EQ(last, (std::vector<std::string>{"file", "package", "workspace", "ip_addrs", "average_speed", "sender",
                                            "recipients"}));
}

}  // namespace
}  // namespace bll::views
