// The admin profile as a table: each setting that stops start-up with its
// text, the exact boolean words, and the settings that only fall back.
#include "admin/profile.h"

#include <gtest/gtest.h>

#include <regex>

namespace admin {
namespace {

// A profile every row starts from; a row replaces or removes lines.
const char* kGood = R"([log]
level = 6
[log.syslog]
enable = false
[http]
addr = :8080
[rpc]
manager_url = http://m
transfer_url = http://t
notification_url = http://n
[db_log]
driver = mysql
url = u:p@tcp(h:3306)/log
show_sql = false
[db_zerin]
driver = mysql
url = u:p@tcp(h:3306)/zerin
show_sql = T
[db_report]
driver = mysql
url = u:p@tcp(h:3306)/report
show_sql = n
[db_admin]
driver = mysql
url = u:p@tcp(h:3306)/admin
show_sql = Off
[redis]
url = redis://h:6379/3
max_idles = 0x10
idle_timeout = 0300
[zerin_manager]
pic_path = /srv/pic
[static_path]
reportpath = /srv/report/
)";

// kGood with `from` (a regular expression over the whole text) replaced.
std::string edit(const std::string& from, const std::string& to) {
  return std::regex_replace(std::string(kGood), std::regex(from), to);
}

platform::Result<AdminProfile> read(const std::string& text) {
  auto doc = platform::ini::Document::Parse(text);
  EXPECT_TRUE(doc.ok()) << doc.status().ToString();
  return ReadProfile(*doc);
}

TEST(AdminProfile, GoodProfile) {
  auto p = read(kGood);
  ASSERT_TRUE(p.ok()) << p.status().ToString();
  EXPECT_EQ(p->log.level, 6);
  EXPECT_FALSE(p->log.syslog);
  EXPECT_EQ(p->addr, ":8080");
  EXPECT_FALSE(p->log_db.show_sql);
  EXPECT_TRUE(p->zerin_db.show_sql);
  EXPECT_FALSE(p->report_db.show_sql);
  EXPECT_EQ(p->redis_max_idles, 16);
  EXPECT_EQ(p->redis_idle_timeout, 192);
  EXPECT_TRUE(p->default_key_suffix);
  EXPECT_EQ(p->key_suffix, kDefaultKeySuffix);
  EXPECT_EQ(p->password_salt, "6f1c2e9a4b7d03f58e2a9c61d4b70e35");
  EXPECT_EQ(p->pic_path, "/srv/pic");
  EXPECT_EQ(p->report_path, "/srv/report/");
  EXPECT_EQ(p->common_error, "");
  EXPECT_EQ(p->pic_max_bytes, 10 << 20);
  EXPECT_EQ(p->pic_max_pixels, 40'000'000);
  auto small = read(edit("pic_path = /srv/pic", "pic_path = /srv/pic\npic_max_bytes = 0x400\npic_max_pixels = 1000"));
  ASSERT_TRUE(small.ok()) << small.status().ToString();
  EXPECT_EQ(small->pic_max_bytes, 1024);
  EXPECT_EQ(small->pic_max_pixels, 1000);
}

// Catches: a setting that should stop start-up passing with a default, or
// stopping with another text than the operators look for.
TEST(AdminProfile, SettingsThatStopStartUp) {
  struct Row {
    const char* name;
    std::string text;
    std::string error;  // a substring of the error
  };
  const Row rows[] = {
      {"no syslog section", edit(R"(\[log.syslog\]\nenable = false\n)", ""), "log.syslog"},
      {"no log section", edit(R"(\[log\]\nlevel = 6\n)", ""), "'log'"},
      {"syslog without tag", edit("enable = false", "enable = On\nfacility = 16"), "no tag defines in syslog"},
      {"syslog with empty tag", edit("enable = false", "enable = yes\nfacility = 16\ntag ="),
       "no tag defines in syslog"},
      {"syslog facility not a number", edit("enable = false", "enable = 1\nfacility = x\ntag = a"),
       "[log.syslog] facility: 'x' is not an integer"},
      {"no http section", edit(R"(\[http\]\naddr = :8080\n)", ""), "Init http error = "},
      {"empty addr", edit("addr = :8080", "addr ="), "init http addr is empty!"},
      {"empty manager_url", edit("manager_url = http://m", "manager_url ="), "manaer_url is empty!\n"},
      {"empty transfer_url", edit("transfer_url = http://t", "transfer_url ="), "transfer_url is empty!\n"},
      {"empty notification_url", edit("notification_url = http://n", "notification_url ="),
       "notification_url is empty!\n"},
      {"show_sql absent", edit("show_sql = Off\n", ""), "Init db error = [db_admin] show_sql: not set"},
      {"show_sql tRUE", edit("show_sql = T\n", "show_sql = tRUE\n"),
       "Init db error = [db_zerin] show_sql: 'tRUE' is not a boolean"},
      {"no db section", edit(R"(\[db_report\])", "[db_other]"), "Init db error = section 'db_report'"},
      {"empty redis url", edit("url = redis://h:6379/3", "url ="), "redis url is empty!\n"},
      {"max_idles not a number", edit("max_idles = 0x10", "max_idles = ten"),
       "Init redis error = [redis] max_idles: 'ten' is not an integer"},
      {"idle_timeout octal with 8", edit("idle_timeout = 0300", "idle_timeout = 08"),
       "Init redis error = [redis] idle_timeout: '08' is not an integer"},
      {"pic_max_bytes not a number", edit("pic_path = /srv/pic", "pic_path = /srv/pic\npic_max_bytes = 10M"),
       "[zerin_manager] pic_max_bytes: '10M' is not an integer"},
      {"pic_max_bytes zero", edit("pic_path = /srv/pic", "pic_path = /srv/pic\npic_max_bytes = 0"),
       "[zerin_manager] pic_max_bytes: must be above 0"},
      {"pic_max_pixels negative", edit("pic_path = /srv/pic", "pic_path = /srv/pic\npic_max_pixels = -1"),
       "[zerin_manager] pic_max_pixels: must be above 0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = read(r.text);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.status().message().find(r.error), std::string::npos) << p.status().message();
  }
}

// Catches: a directory setting that stops start-up (the program must still
// start), reportpath read after an empty pic_path, and the token and salt
// settings ignored.
TEST(AdminProfile, SettingsThatOnlyFallBack) {
  auto no_pic = read(edit("pic_path = /srv/pic", "pic_path ="));
  ASSERT_TRUE(no_pic.ok());
  EXPECT_EQ(no_pic->pic_path, "");
  EXPECT_EQ(no_pic->report_path, "") << "reportpath is not read after an empty pic_path";
  EXPECT_EQ(no_pic->common_error, "init Common error,pic_path is empty!\n");

  auto no_report = read(edit("reportpath = /srv/report/", "reportpath ="));
  ASSERT_TRUE(no_report.ok());
  EXPECT_EQ(no_report->common_error, "init Common err = init Common error,reportpath is empty!\n");

  auto no_common = read(edit(R"(\[zerin_manager\]\npic_path = /srv/pic\n)", ""));
  ASSERT_TRUE(no_common.ok());
  EXPECT_NE(no_common->common_error.find("init Common err = "), std::string::npos);

  auto bad_level = read(edit("level = 6", "level = loud"));
  ASSERT_TRUE(bad_level.ok());
  EXPECT_EQ(bad_level->log.level, 7);

  auto set = read(std::string(kGood) +
                  "[token]\nkey_suffix = 9f8e7d6c5b4a\n[password]\nsalt = 0123456789abcdef0123456789abcdef\n");
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->key_suffix, "9f8e7d6c5b4a");
  EXPECT_FALSE(set->default_key_suffix);
  EXPECT_EQ(set->password_salt, "0123456789abcdef0123456789abcdef");
}

// Catches: the zone-token key prefix fixed in the code rather than a
// setting, or a default other than the one the zones and the transfer
// service use.
TEST(AdminProfile, ZoneTokenKeyPrefixIsASettingWithTheSharedDefault) {
  auto good = read(kGood);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->zone_token_key_prefix, "zerinZoneTokenKey2024");
  auto set = read(edit("transfer_url = http://t", "transfer_url = http://t\nzone_token_key_prefix = other-prefix"));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->zone_token_key_prefix, "other-prefix");
}

}  // namespace
}  // namespace admin
