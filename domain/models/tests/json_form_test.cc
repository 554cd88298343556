// The answer JSON of every record: key spelling, key order, omitted keys,
// date-times as RFC 3339 text, and no secret in any answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/models/admin_records.h"
#include "domain/models/company.h"
#include "domain/models/security_group.h"
#include "domain/models/settings.h"
#include "domain/models/task_state.h"
#include "domain/models/transfer_views.h"
#include "domain/models/user.h"
#include "domain/models/workspace.h"
#include "domain/models/zone.h"

namespace domain::models {
namespace {

constexpr int64_t kT1 = 1700000000;  // 2023-11-14T22:13:20Z
// One hour after kT1, so an answer that takes one time for the other does not match its expected
// text.
constexpr int64_t kT2 = 1700003600;  // 2023-11-14T23:13:20Z
// Planted in the password and secret_key fields of the samples. GoldenForms searches each answer
// for this text, so a leak is found even under an unexpected key.
constexpr const char* kSecret = "SECRET-do-not-show";

// The fields hold values that kUserKeys repeats, so the two must change together. The password and
// both times are filled although a plain User answer leaves them out: a field left empty could not
// show that it is being omitted.
User sampleUser() {
  User u;
  u.id = "u1";
  u.user_name = "Ann";
  u.product_code = "pc";
  u.language = "en";
  u.time_zone = 8;
  u.email = "ann@example.com";
  u.phone_number = "123";
  u.pic_url = "/p.png";
  u.account = "ann";
  u.role = 1;
  u.company_role = 3;
  u.security_group_id = "sg1";
  u.password = kSecret;
  u.company_id = "c1";
  u.company = "Acme";
  u.create_at = kT1;
  u.update_at = kT2;
  u.online = 1;
  u.is_in_blacklist = true;
  return u;
}

// The members of a user answer without the surrounding braces, so that a case can close the object
// at once (User), add the two times (UserInfo, CompanyMember) or nest it in another record. Three
// keys differ from their fields: user_name is "username", security_group_id is "sg_id" and
// is_in_blacklist is "in_blacklist".
const char* const kUserKeys =
    R"("id":"u1","username":"Ann","product_code":"pc","language":"en","time_zone":8,)"
    R"("email":"ann@example.com","phone_number":"123","pic_url":"/p.png","account":"ann","role":1,)"
    R"("company_role":3,"sg_id":"sg1","company_id":"c1","company":"Acme","online":1,"in_blacklist":true)";

// stat is left unset here; cases that want one add it to their own copy.
Company sampleCompany() {
  Company c;
  c.id = "c1";
  c.name = "Acme";
  c.short_name = "AC";
  c.pic_url = "/c.png";
  c.description = "d";
  c.storage_quota = 1000;
  c.account_quota = 5;
  c.expired_at = kT2;
  c.create_at = kT1;
  c.update_at = kT2;
  return c;
}

// Stops, with its trailing comma, just before "expired_at", because from there on the forms part:
// Company writes the expiry as date-time text, CompanyInfo as a number of seconds.
const char* const kCompanyHead = R"("id":"c1","name":"Acme","short_name":"AC","pic_url":"/c.png","description":"d",)"
                                 R"("storage_quota":1000,"account_quota":5,)";

// The key and both times are set so that the Zone case, and the workspace case that nests this
// zone, can show them missing from the answer.
Zone sampleZone() {
  Zone z;
  z.id = "z1";
  z.name = "east";
  z.host = "http://z1";
  z.description = "zd";
  z.secret_key = kSecret;
  z.type = 0;
  z.create_at = kT1;
  z.update_at = kT2;
  return z;
}

// The answer is already Json, so a record is converted at the moment its case is pushed. Changing
// the record afterwards for the next case does not alter the earlier one.
struct Case {
  std::string name;
  Json answer;
  std::string want;
};

// Builds one or more cases for each record, mostly with distinct values so that two swapped fields
// change the text. Fields that must not appear are filled too. Where a part is optional, the
// record is pushed first without it and again with it.
std::vector<Case> cases() {
  std::vector<Case> v;
  {
    // last_login, first_name, last_name and date_joined are set below but have no key in the
    // expected text, and neither has the password.
    AuthUser a;
    a.id = 7;
    a.password = kSecret;
    a.last_login = kT1;
    a.is_superuser = true;
    a.user_name = "root";
    a.first_name = "F";
    a.last_name = "L";
    a.email = "r@x";
    a.is_staff = false;
    a.is_active = true;
    a.date_joined = kT2;
    v.push_back({"AuthUser", a,
                 R"({"id":7,"is_superuser":true,"username":"root","email":"r@x","is_staff":false,"is_active":true})"});
  }
  {
    // Values go in by position, so reordering the struct's fields changes this case. The empty
    // details string stays in the answer as "", and the time appears under the capitalised key
    // "CreateAt".
    NotificationRecord n{3, "t", "s@x", "r@x", 1, "", kT1};
    v.push_back({"NotificationRecord", n,
                 R"({"id":3,"title":"t","send":"s@x","receiver":"r@x","state":1,"details":"",)"
                 R"("CreateAt":"2023-11-14T22:13:20Z"})"});
  }
  {
    // Parts that are not filled in show as null rather than being dropped. operate_at is answered
    // as a plain number, while id and operated_at are left out.
    Blacklist b;
    b.id = 9;
    b.user_id = "u1";
    b.operate_at = kT1;
    b.operated_at = kT1;
    b.operate_id = "admin";
    v.push_back({"Blacklist unfilled", b,
                 R"({"user_id":"u1","user":null,"operate_at":1700000000,"operate_id":"admin","company":null})"});
    UserInfo ui;
    // Assigns only the User part of the derived object; whatever UserInfo declares itself keeps
    // its initial value.
    static_cast<User&>(ui) = sampleUser();
    b.user_info = ui;
    CompanyInfo ci;
    static_cast<Company&>(ci) = sampleCompany();
    b.company = ci;
    // The nested user carries its times as numbers, and the nested company follows the CompanyInfo
    // form: a numeric expiry beside textual "create" and "update".
    v.push_back({"Blacklist filled", b,
                 std::string(R"({"user_id":"u1","user":{)") + kUserKeys +
                     R"(,"create_at":1700000000,"update_at":1700003600},"operate_at":1700000000,"operate_id":"admin",)"
                     R"("company":{)" +
                     kCompanyHead +
                     R"("expired_at":1700003600,"create":"2023-11-14T22:13:20Z","update":"2023-11-14T23:13:20Z",)"
                     R"("stat":null}})"});
  }
  v.push_back({"User", sampleUser(), std::string("{") + kUserKeys + "}"});
  {
    UserInfo ui;
    static_cast<User&>(ui) = sampleUser();
    // The same sample as the User case, plus the two times as seconds: kT1 gives 1700000000 and
    // kT2 gives 1700003600.
    v.push_back({"UserInfo", ui, std::string("{") + kUserKeys + R"(,"create_at":1700000000,"update_at":1700003600})"});
    // CompanyMember is expected to answer with exactly the text of UserInfo.
    CompanyMember m;
    static_cast<User&>(m) = sampleUser();
    v.push_back(
        {"CompanyMember", m, std::string("{") + kUserKeys + R"(,"create_at":1700000000,"update_at":1700003600})"});
  }
  {
    Company c = sampleCompany();
    v.push_back({"Company", c,
                 std::string("{") + kCompanyHead +
                     R"("expired_at":"2023-11-14T23:13:20Z","create":"2023-11-14T22:13:20Z",)"
                     R"("update":"2023-11-14T23:13:20Z","stat":null})"});
    // With a stat the null becomes an object: 4, 2 and 9 land in "members_cnt", "workspaces_cnt"
    // and "packages_cnt", in that order.
    c.stat = CompanyStat{4, 2, 9};
    v.push_back(
        {"Company with stat", c,
         std::string("{") + kCompanyHead +
             R"("expired_at":"2023-11-14T23:13:20Z","create":"2023-11-14T22:13:20Z",)"
             R"("update":"2023-11-14T23:13:20Z","stat":{"members_cnt":4,"workspaces_cnt":2,"packages_cnt":9}})"});
    // Same company as above, yet the expiry is now 1700003600 instead of "2023-11-14T23:13:20Z".
    // Only that key differs between the two forms.
    CompanyInfo ci;
    static_cast<Company&>(ci) = sampleCompany();
    v.push_back({"CompanyInfo", ci,
                 std::string("{") + kCompanyHead +
                     R"("expired_at":1700003600,"create":"2023-11-14T22:13:20Z","update":"2023-11-14T23:13:20Z",)"
                     R"("stat":null})"});
  }
  {
    // Times that were never set answer null, not a date in 1970, whereas empty strings stay "" and
    // the quotas stay 0.
    Company none;
    v.push_back({"Company without times", none,
                 R"({"id":"","name":"","short_name":"","pic_url":"","description":"","storage_quota":0,)"
                 R"("account_quota":0,"expired_at":null,"create":null,"update":null,"stat":null})"});
  }
  // Nine different numbers in field order, so a count written under its neighbour's key is caught.
  v.push_back({"CompanyTotals", CompanyTotals{1, 2, 3, 4, 5, 6, 7, 8, 9},
               R"({"users_count":1,"workspaces_count":2,"packages_count":3,"files_count":4,"files_size":5,)"
               R"("zones_count":6,"upload_traffic":7,"download_traffic":8,"storage_size":9})"});
  v.push_back({"StatTraffic", StatTraffic{10, 20, kT1},
               R"({"upload_traffic":10,"download_traffic":20,"timestamp":1700000000})"});
  // The keys here are in capitalised form ("CompanyID"), unlike the lower-case keys of most
  // records, and the time is text.
  v.push_back({"CompanyZone", CompanyZone{"c1", "z1", kT1},
               R"({"CompanyID":"c1","ZoneID":"z1","CreateAt":"2023-11-14T22:13:20Z"})"});
  {
    Workspace w;
    w.id = "w1";
    w.name = "W";
    w.description = "wd";
    w.creater_id = "u1";
    w.creater_name = "Ann";
    w.zone_id = "z1";
    w.pkg_expire = 1;
    w.pkg_expire_after_download = 2;
    w.allow_pkg_level_expiration = true;
    w.max_seg_num = 25;
    w.min_seg_size = 3;
    w.max_seg_size = 4;
    w.max_upload_bandwidth = 5;
    w.max_download_bandwidth = 6;
    w.save_mode = 7;
    w.pic_url = "/w.png";
    w.company_id = "c1";
    w.create_at = kT1;
    w.update_at = kT2;
    // Left without its closing brace so that both workspace cases can share it. max_seg_num is
    // answered as "max_segs_num", and the two times do not appear.
    const std::string head =
        R"({"id":"w1","name":"W","description":"wd","creater_id":"u1","creater_name":"Ann","zone_id":"z1",)"
        R"("pkg_expire":1,"pkg_expire_after_download":2,"allow_pkg_level_expiration":true,"max_segs_num":25,)"
        R"("min_seg_size":3,"max_seg_size":4,"max_upload_bandwidth":5,"max_download_bandwidth":6,"save_mode":7,)"
        R"("pic_url":"/w.png","company_id":"c1")";
    // The optional parts vanish with their keys when unset, unlike the "stat" of a company, which
    // answers null.
    v.push_back({"Workspace without parts", w, head + "}"});
    w.creater = sampleUser();
    w.stat = WorkspaceStat{1, 2, 3, 4, 5, 6};
    // The sample zone holds kSecret, so this case also checks that nesting a zone does not let its
    // key through.
    w.zone = sampleZone();
    v.push_back(
        {"Workspace with parts", w,
         head + R"(,"creater":{)" + kUserKeys +
             R"(},"stat":{"members_num":1,"admins_num":2,"users_num":3,"packages_num":4,"files_num":5,)"
             R"("total_size":6},"zone":{"id":"z1","name":"east","host":"http://z1","description":"zd","type":0}})"});
  }
  {
    // The leading "ps1" has no key in the answer, which starts at "operation".
    WorkspaceMemberPermission p{"ps1", 15, 100, 200, true, 2};
    v.push_back({"WorkspaceMemberPermission", p,
                 R"({"operation":15,"upload_max_bps":100,"download_max_bps":200,"is_hide":true,"role":2})"});
    // The third list is empty and must answer [], neither null nor a missing key.
    WorkspaceMemberSetting s{{"e1"}, {"m1", "m2"}, {}};
    v.push_back({"WorkspaceMemberSetting", s, R"({"sub_pkg_evts":["e1"],"pub_methods":["m1","m2"],"emails":[]})"});
    UserWorkspace uw;
    uw.user_id = "u1";
    uw.workspace_id = "w1";
    uw.join_at = kT1;
    // The ids and the join time never show, so with neither permission nor setting the answer is
    // an empty object, not null.
    v.push_back({"UserWorkspace empty", uw, "{}"});
    uw.permission = p;
    uw.setting = s;
    v.push_back({"UserWorkspace parts", uw,
                 R"({"permission":{"operation":15,"upload_max_bps":100,"download_max_bps":200,"is_hide":true,)"
                 R"("role":2},"setting":{"sub_pkg_evts":["e1"],"pub_methods":["m1","m2"],"emails":[]}})"});
  }
  {
    // The group id "sg1" and both times are left out; the detail's own number 11 does appear as
    // "id".
    SecurityGroupDetail d{11, "sg1", "10.0.0.0/8", 1, "lan", kT1, kT2};
    v.push_back({"SecurityGroupDetail", d, R"({"id":11,"sg_detail":"10.0.0.0/8","type":1,"description":"lan"})"});
    SecurityGroup g;
    // This number stays out of the answer: "id" there is sg_id, "sg1". Before details are assigned
    // their key is missing altogether, while the unset company shows as null.
    g.id = 5;
    g.sg_id = "sg1";
    g.name = "G";
    g.description = "gd";
    g.company_id = "c1";
    g.create_at = kT1;
    g.update_at = kT2;
    v.push_back(
        {"SecurityGroup bare", g, R"({"id":"sg1","name":"G","description":"gd","company_id":"c1","company":null})"});
    g.details = {d};
    v.push_back({"SecurityGroup with details", g,
                 R"({"id":"sg1","name":"G","description":"gd","company_id":"c1","details":[{"id":11,)"
                 R"("sg_detail":"10.0.0.0/8","type":1,"description":"lan"}],"company":null})"});
  }
  v.push_back({"Zone", sampleZone(), R"({"id":"z1","name":"east","host":"http://z1","description":"zd","type":0})"});
  {
    ServerConfig s;
    s.id = 1;
    s.version = "3.0";
    s.compatibility_s = 1;
    s.compatibility_e = 2;
    s.max_available_traffic = 3;
    s.zerin_manager_code = "mc";
    s.max_upload_bps = 4;
    s.max_download_bps = 5;
    s.project_max_segs_num = 6;
    s.project_min_seg_size = 7;
    s.project_max_seg_size = 8;
    s.calcu_traffic_interval = 9;
    s.package_expire = 10;
    s.package_delete_expire = 11;
    s.system_start_dt = kT1;
    // overdraw_n and over_draw_n are separate fields with nearly the same name. The first is a
    // decimal kept as text, so its trailing zeros must survive as "1.500000"; the second is a
    // number and prints as 0.5. system_start_dt and update_at are not answered.
    s.overdraw_n = "1.500000";
    s.size_n = "2.000000";
    s.security_group = 1;
    s.server_name = "srv";
    s.update_at = kT2;
    s.host_name = "h";
    s.over_draw_n = 0.5;
    s.system_id = "uuid";
    v.push_back({"ServerConfig", s,
                 R"({"id":1,"version":"3.0","compatibility_s":1,"compatibility_e":2,"max_available_traffic":3,)"
                 R"("zerin_manager_code":"mc","max_upload_bps":4,"max_download_bps":5,"project_max_segs_num":6,)"
                 R"("project_min_seg_size":7,"project_max_seg_size":8,"calcu_traffic_interval":9,)"
                 R"("package_expire":10,"package_delete_expire":11,"overdraw_n":"1.500000","size_n":"2.000000",)"
                 R"("security_group":1,"server_name":"srv","hostname":"h","over_draw_n":0.5,"system_id":"uuid"})"});
  }
  {
    // Given by position: the id 2, the password between account and tls, and the two closing times
    // must all be missing from the answer.
    SmtpServer m{2, true, "Zerin", "md", "smtp.x", 465, "a@x", kSecret, true, kT1, kT2};
    v.push_back({"SmtpServer", m,
                 R"({"enable":true,"contact_name":"Zerin","description":"md","host":"smtp.x","port":465,)"
                 R"("account":"a@x","tls":true})"});
  }
  {
    Package p;
    p.id = "p1";
    p.project_id = "w1";
    p.title = "T";
    p.size = 100;
    p.notes = "n";
    p.num_files = 2;
    p.origin_size = 90;
    p.expires = 3;
    p.expires_after_download = 4;
    p.is_closed = true;
    p.is_broken = false;
    p.is_downloadable = true;
    p.downloadable_at = kT1;
    p.is_deleted = true;
    p.deleted_by = "u1";
    p.deleted_at = kT2;
    p.create_at = kT1;
    p.update_at = kT2;
    // Ends right after the "deletion" key, so the cases supply either null or the object.
    // deleted_by is answered even without a deletion part, but deleted_at and the other times of
    // the package itself are not.
    const std::string head =
        R"({"id":"p1","project_id":"w1","title":"T","size":100,"notes":"n","num_files":2,"origin_size":90,)"
        R"("expires":3,"expires_after_download":4,"is_closed":true,"is_broken":false,"is_downloadable":true,)"
        R"("is_deleted":true,"deleted_by":"u1","deletion":)";
    v.push_back({"Package", p, head + "null}"});
    // Seven days of 86400 seconds are 604800, and 1700003600 + 604800 gives the expected
    // 1700608400. The sum is made here; the record just carries the result.
    p.deletion = Deletion{kT2, "u1", "Ann", 7, kT2 + 7 * 86400};
    v.push_back({"Package with deletion", p,
                 head + R"({"deleted_at":1700003600,"deleted_by":"u1","deleted_by_name":"Ann",)"
                        R"("real_delete_expires":7,"real_delete_expires_at":1700608400}})"});
  }
  {
    // Much of this record stays out of the answer: package_id, finish_all_at, the deletion mark
    // and its time, who disabled the job and when, and both row times. start_at and finish_at are
    // renamed to "start_time" and "finish_time" and shown as text.
    PackageJob j;
    j.id = "j1";
    j.user_id = "u1";
    j.package_id = "p1";
    j.operation = 2;
    j.state = 100;
    j.is_read = true;
    j.start_at = kT1;
    j.finish_at = kT2;
    j.finished_times = 3;
    j.finish_all_at = kT2;
    j.is_deleted = true;
    j.deleted_at = kT2;
    j.is_disable = true;
    j.disable_at = kT2;
    j.disable_by = "u2";
    j.create_at = kT1;
    j.update_at = kT2;
    v.push_back({"PackageJob", j,
                 R"({"id":"j1","user_id":"u1","operation":2,"state":100,"is_read":true,)"
                 R"("start_time":"2023-11-14T22:13:20Z","finish_time":"2023-11-14T23:13:20Z","finished_times":3,)"
                 R"("is_disable":true})"});
  }
  {
    // Two keys do not follow their fields: project_id answers as "workspace_id" and path_abs as
    // "abs_path".
    File f;
    f.id = "f1";
    f.name = "a.bin";
    f.package_id = "p1";
    f.size = 10;
    f.project_id = "w1";
    f.path = "/d";
    f.type = 1;
    f.mode = 2;
    f.path_abs = "/abs/d";
    f.composition = 3;
    f.origin_size = 11;
    f.num_segs = 4;
    f.seg_avg_size = 5;
    f.storage = "fs://z/n/s/p";
    f.storage_mode = 6;
    f.encryption_type = 1;
    f.encryption_block_size = 4096;
    f.digest_method = "md5";
    f.digest = "abc";
    f.create_at = kT1;
    f.update_at = kT2;
    v.push_back({"File", f,
                 R"({"id":"f1","name":"a.bin","package_id":"p1","size":10,"workspace_id":"w1","path":"/d","type":1,)"
                 R"("mode":2,"abs_path":"/abs/d","composition":3,"origin_size":11,"num_segs":4,"seg_avg_size":5,)"
                 R"("storage":"fs://z/n/s/p","storage_mode":6,"encryption_type":1,"encryption_block_size":4096,)"
                 R"("digest_method":"md5","digest":"abc"})"});
  }
  {
    // The four times, two after the size 99 and two at the end, are dropped. The bitmap and
    // "checked" are strings and must keep their quotes.
    FileJob j{"fj1", "u1", "f1", 1, "p1", 2, 99, kT1, kT2, "0b11", "1", 1, kT1, kT2};
    v.push_back({"FileJob", j,
                 R"({"id":"fj1","user_id":"u1","file_id":"f1","operation":1,"package_id":"p1","state":2,)"
                 R"("finished_size":99,"segs_state_bitmap":"0b11","checked":"1","finished_times":1})"});
  }
  {
    // The field order differs from Task below: here the times follow the peer address and the
    // average bitrate 80 comes after the totals. None of the four times is answered.
    TransferTask t{"t1", "u1",       "p1", "f1", "w1", "z1", 1,    2,   100, 200,
                   50,   "10.0.0.1", kT1,  kT2,  kT1,  kT2,  1000, 900, 80,  1};
    v.push_back({"TransferTask", t,
                 R"({"id":"t1","user_id":"u1","package_id":"p1","file_id":"f1","project_id":"w1","zone_id":"z1",)"
                 R"("operation":1,"state":2,"allocated_bitrate":100,"max_bitrate":200,"min_bitrate":50,)"
                 R"("peer_ip":"10.0.0.1","total_traffic":1000,"total_bytes":900,"avg_bitrate":80,)"
                 R"("kesto_backend":1})"});
    // The same values as the TransferTask, but the average bitrate now follows the minimum and the
    // times come last. This form uses capitalised keys and does show the four times, as text.
    Task k{"t1", "u1", "p1", "f1", "w1", "z1", 1, 2, 100, 200, 50, 80, "10.0.0.1", 1000, 900, 1, kT1, kT2, kT1, kT2};
    v.push_back({"Task", k,
                 R"({"ID":"t1","UserID":"u1","PackageID":"p1","FileID":"f1","ProjectID":"w1","ZoneID":"z1",)"
                 R"("Operation":1,"State":2,"AllocatedBitrate":100,"MaxBitrate":200,"MinBitrate":50,)"
                 R"("AvgBitrate":80,"PeerIP":"10.0.0.1","TotalTraffic":1000,"TotalBytes":900,"KestoBackend":1,)"
                 R"("StartAt":"2023-11-14T22:13:20Z","FinishAt":"2023-11-14T23:13:20Z",)"
                 R"("CreateAt":"2023-11-14T22:13:20Z","UpdateAt":"2023-11-14T23:13:20Z"})"});
  }
  {
    // The record's own id "o1" and its time have no key in the answer.
    OperationLog o{"o1", "u1", "Ann", "u2", "Bob", 5, "dt", "w1", "W", kT1, "1.2.3.4", "x", "c1"};
    v.push_back({"OperationLog", o,
                 R"({"operator_id":"u1","operator_name":"Ann","to_user_id":"u2","to_user_name":"Bob","action":5,)"
                 R"("details":"dt","workspace_id":"w1","workspace_name":"W","ip":"1.2.3.4","data":"x",)"
                 R"("company_id":"c1"})"});
  }
  // The company "c1" is given but must not show; only StoredForm adds it.
  v.push_back({"ExportState", ExportState{2, 100, "assets/transfer_report/x.xlsx", 0, "c1"},
               R"({"state":2,"progress":100,"url":"assets/transfer_report/x.xlsx","errno":0})"});
  v.push_back({"DeleteCompanyState", DeleteCompanyState{1, 40, 100, "c1"}, R"({"state":1,"progress":40,"errno":100})"});
  return v;
}

// Catches a misspelt or misplaced key, an omitted key that shows, a
// date-time in the wrong form, and a secret in an answer.
TEST(AnswerJsonTest, GoldenForms) {
  // Compares the dumped text rather than parsed JSON, so key order counts as well. The checks are
  // non-fatal, so one run reports every record that differs, with the trace naming the case.
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string got = c.answer.dump();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.find(kSecret), std::string::npos);
    // Searching for the key names catches a secret field that is answered empty, which the search
    // for kSecret would miss. It also means that no sample value may contain either word.
    EXPECT_EQ(got.find("secret_key"), std::string::npos);
    EXPECT_EQ(got.find("password"), std::string::npos);
  }
}

// Catches an accessor that answers another field.
TEST(CompanyTest, AccessorsAnswerQuotaAndExpiry) {
  Company c = sampleCompany();
  EXPECT_EQ(c.GetAccountQuota(), 5);
  EXPECT_EQ(c.GetExpiredAt(), kT2);
  CompanyInfo ci;
  // Only the Company part is copied; the accessor must then read the same quota through the
  // derived type.
  static_cast<Company&>(ci) = c;
  EXPECT_EQ(ci.GetAccountQuota(), 5);
  // The extended forms name the table of the record they extend, and Task and TransferTask share
  // "task". The names are C strings, hence the comparison by content instead of by pointer.
  EXPECT_STREQ(CompanyInfo::TableName(), "company");
  EXPECT_STREQ(CompanyMember::TableName(), "user");
  EXPECT_STREQ(UserInfo::TableName(), "user");
  EXPECT_STREQ(Task::TableName(), "task");
  EXPECT_STREQ(TransferTask::TableName(), "task");
}

}  // namespace
}  // namespace domain::models
