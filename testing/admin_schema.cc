// The administration programs' four test databases and their tables.
#include "testing/admin_schema.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "testing/db_fixture.h"
#include "testing/env.h"
#include "testing/report_tables.h"
#include "transfer/models/schema.h"

namespace testing_util {
namespace {

constexpr const char* kSuffixes[4] = {"admin", "zerin", "report", "log"};

// [db_admin]: the platform administrators.
const char* const kAdminTables[] = {
    "CREATE TABLE `auth_user` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `password` VARCHAR(255) NULL,"
    " `last_login` DATETIME NULL,"
    " `is_superuser` TINYINT(1) NULL,"
    " `username` VARCHAR(255) NULL,"
    " `first_name` VARCHAR(255) NULL,"
    " `last_name` VARCHAR(255) NULL,"
    " `email` VARCHAR(255) NULL,"
    " `is_staff` TINYINT(1) NULL,"
    " `is_active` TINYINT(1) NULL,"
    " `date_joined` DATETIME NULL)",
};

// [db_zerin]: the tables the management service, the notification service
// and the administration programs keep in the product database.
const char* const kZerinTables[] = {
    "CREATE TABLE `notification_record` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `title` VARCHAR(255) NULL,"
    " `send` VARCHAR(255) NULL,"
    " `receiver` VARCHAR(255) NULL,"
    " `state` BIGINT NULL,"
    " `details` TEXT NULL,"
    " `create_at` DATETIME NULL DEFAULT CURRENT_TIMESTAMP)",

    "CREATE TABLE `mail_server_config` ("
    " `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `is_enable` TINYINT(1) NULL,"
    " `contact_name` VARCHAR(100) NULL,"
    " `description` VARCHAR(100) NULL,"
    " `host` VARCHAR(45) NULL,"
    " `port` BIGINT NULL,"
    " `account` VARCHAR(45) NULL,"
    " `password` VARCHAR(45) NULL,"
    " `tls` TINYINT(1) NULL,"
    " `create_at` DATETIME NULL,"
    " `update_at` DATETIME NULL)",

    "CREATE TABLE `company` ("
    " `id` VARCHAR(24) NOT NULL PRIMARY KEY,"
    " `name` VARCHAR(24) NULL,"
    " `short_name` VARCHAR(24) NULL,"
    " `pic_url` VARCHAR(255) NULL,"
    " `description` VARCHAR(255) NULL,"
    " `storage_quota` BIGINT NULL,"
    " `account_quota` BIGINT NULL,"
    " `expired_at` DATETIME NULL,"
    " `create_at` DATETIME NULL,"
    " `update_at` DATETIME NULL,"
    " UNIQUE KEY `uqe_company_name` (`name`),"
    " UNIQUE KEY `uqe_company_short_name` (`short_name`))",

    "CREATE TABLE `company_zone` ("
    " `company_id` VARCHAR(255) NULL,"
    " `zone_id` VARCHAR(255) NULL,"
    " `create_at` DATETIME NULL)",

    "CREATE TABLE `yw_black_list` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `user_id` VARCHAR(24) NULL,"
    " `operate_at` DATETIME NULL,"
    " `operate_id` VARCHAR(24) NULL,"
    " KEY `idx_yw_black_list_user_id` (`user_id`))",

    "CREATE TABLE `user` ("
    " `user_id` VARCHAR(24) NOT NULL PRIMARY KEY,"
    " `user_name` VARCHAR(50) NULL,"
    " `product_code` VARCHAR(255) NULL,"
    " `language` VARCHAR(10) NULL,"
    " `time_zone` BIGINT NULL,"
    " `email` VARCHAR(50) NULL,"
    " `mobile_phone` VARCHAR(45) NULL,"
    " `pic_url` VARCHAR(100) NULL,"
    " `account` VARCHAR(45) NULL,"
    " `role` BIGINT NULL,"
    " `company_role` BIGINT NULL,"
    " `sg_id` VARCHAR(45) NULL,"
    " `password` VARCHAR(45) NOT NULL,"
    " `company_id` VARCHAR(24) NULL,"
    " `company` VARCHAR(45) NULL,"
    " `create_at` DATETIME NULL,"
    " `update_at` DATETIME NULL,"
    " `state` BIGINT NULL,"
    " UNIQUE KEY `uqe_user_email` (`email`),"
    " UNIQUE KEY `uqe_user_account` (`account`))",

    "CREATE TABLE `user_login` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `user_id` VARCHAR(24) NULL,"
    " `state` BIGINT NULL,"
    " `language` VARCHAR(10) NULL,"
    " `time_zone` BIGINT NULL,"
    " KEY `idx_user_login_user_id` (`user_id`))",

    "CREATE TABLE `project` ("
    " `id` VARCHAR(24) NOT NULL PRIMARY KEY,"
    " `name` VARCHAR(255) NULL,"
    " `description` VARCHAR(100) NULL,"
    " `creater` VARCHAR(24) NULL,"
    " `creater_name` VARCHAR(45) NULL,"
    " `zone_id` VARCHAR(24) NULL,"
    " `pkg_expire` BIGINT NULL,"
    " `pkg_expire_after_download` BIGINT NULL,"
    " `allow_pkg_level_expiration` TINYINT(1) NULL,"
    " `max_seg_num` BIGINT NULL,"
    " `min_seg_size` BIGINT NULL,"
    " `max_seg_size` BIGINT NULL,"
    " `max_upload_bandwidth` BIGINT NULL,"
    " `max_download_bandwidth` BIGINT NULL,"
    " `save_mode` BIGINT NULL,"
    " `pic_url` VARCHAR(255) NULL,"
    " `company_id` VARCHAR(255) NULL,"
    " `create_at` DATETIME NULL,"
    " `update_at` DATETIME NULL)",

    "CREATE TABLE `project_user` ("
    " `id` VARCHAR(24) NOT NULL PRIMARY KEY,"
    " `user_id` VARCHAR(24) NOT NULL,"
    " `project_id` VARCHAR(24) NOT NULL,"
    " `role_id` BIGINT NULL,"
    " `settings_id` VARCHAR(24) NULL,"
    " `create_at` DATETIME NULL,"
    " `update_at` DATETIME NULL)",

    "CREATE TABLE `project_setting` ("
    " `id` VARCHAR(24) NOT NULL PRIMARY KEY,"
    " `operation` BIGINT NULL,"
    " `upload_max_bps` BIGINT NULL,"
    " `download_max_bps` BIGINT NULL,"
    " `is_hide` TINYINT(1) NULL)",

    "CREATE TABLE `project_setting_pkg_events` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `settings_id` VARCHAR(24) NULL,"
    " `code` VARCHAR(255) NULL)",

    "CREATE TABLE `project_setting_pub_methods` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `settings_id` VARCHAR(24) NULL,"
    " `code` VARCHAR(255) NULL)",

    "CREATE TABLE `project_default_notification` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `settings_id` VARCHAR(24) NULL,"
    " `mail` VARCHAR(255) NULL)",

    "CREATE TABLE `security_group` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `sg_id` VARCHAR(45) NULL,"
    " `name` VARCHAR(100) NULL,"
    " `description` VARCHAR(200) NULL,"
    " `company_id` VARCHAR(24) NULL,"
    " `create_at` DATETIME NULL,"
    " `update_at` DATETIME NULL,"
    " UNIQUE KEY `uqe_security_group_sg_id` (`sg_id`))",

    "CREATE TABLE `security_group_detail` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " `sg_id` VARCHAR(45) NULL,"
    " `sg_detail` VARCHAR(200) NULL,"
    " `type` BIGINT NULL,"
    " `description` VARCHAR(200) NULL,"
    " `create_at` DATETIME NULL,"
    " `update_at` DATETIME NULL,"
    " KEY `idx_security_group_detail_sg_id` (`sg_id`))",

    "CREATE TABLE `zone` ("
    " `id` VARCHAR(24) NOT NULL PRIMARY KEY,"
    " `name` VARCHAR(50) NULL,"
    " `host` VARCHAR(50) NOT NULL,"
    " `description` VARCHAR(100) NULL,"
    " `secret_key` VARCHAR(50) NOT NULL,"
    " `type` BIGINT NULL,"
    " `create_at` DATETIME NULL,"
    " `update_at` DATETIME NULL,"
    " UNIQUE KEY `uqe_zone_host` (`host`))",

    "CREATE TABLE `server_config` ("
    " `id` BIGINT NULL,"
    " `version` VARCHAR(255) NULL,"
    " `compatibility_s` BIGINT NULL,"
    " `compatibility_e` BIGINT NULL,"
    " `max_available_traffic` BIGINT NULL,"
    " `zerin_manager_code` VARCHAR(255) NULL,"
    " `max_upload_bps` BIGINT NULL,"
    " `max_download_bps` BIGINT NULL,"
    " `project_max_segs_num` BIGINT NULL,"
    " `project_min_seg_size` BIGINT NULL,"
    " `project_max_seg_size` BIGINT NULL,"
    " `calcu_traffic_interval` BIGINT NULL,"
    " `package_expire` BIGINT NULL,"
    " `package_delete_expire` BIGINT NULL,"
    " `system_start_dt` DATETIME NULL,"
    " `overdraw_n` DECIMAL(20,6) NULL,"
    " `size_n` DECIMAL(20,6) NULL,"
    " `security_group` BIGINT NULL,"
    " `server_name` VARCHAR(255) NULL,"
    " `update_at` DATETIME NULL,"
    " `hostname` VARCHAR(255) NULL,"
    " `over_draw_n` DOUBLE NULL,"
    " `system_id` VARCHAR(255) NULL)",
};

// The log tables that [db_log] holds; copied from the product database.
const char* const kLogTables[] = {"log_op", "log_package", "log_file", "log_task_hour", "log_task"};

platform::Result<std::unique_ptr<platform::db::Db>> admin() {
  platform::db::Config cfg = TestMysqlConfig();
  cfg.max_open = 1;
  cfg.max_idle = 1;
  return platform::db::Db::Open(cfg);
}

std::string uniquePrefix() {
  std::random_device rd;
  char buf[64];
  std::snprintf(buf, sizeof buf, "zt_%d_%08x%08x", static_cast<int>(getpid()), rd(), rd());
  return buf;
}

platform::Status execAll(platform::db::Executor& db, const std::vector<std::string>& statements) {
  for (const auto& sql : statements) {
    auto r = db.Exec(sql);
    if (!r.ok()) return platform::Status(r.status().code(), r.status().message() + " in: " + sql);
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Result<std::unique_ptr<AdminDatabases>> AdminDatabases::Create() {
  if (!MysqlAddr().ok()) {
    return platform::Status(platform::Code::kInvalid,
                            "ZERIN_TEST_MYSQL is not set; run the tests through scripts/test");
  }
  std::unique_ptr<AdminDatabases> d(new AdminDatabases());
  if (auto s = d->build(); !s.ok()) return s;  // the destructor drops what exists
  return d;
}

platform::Status AdminDatabases::build() {
  auto a = admin();
  if (!a.ok()) return a.status();
  std::string prefix = uniquePrefix();
  for (size_t i = 0; i < names_.size(); ++i) {
    std::string name = prefix + "_" + kSuffixes[i];
    // The name is ours ([a-z0-9_]); DDL cannot bind an identifier.
    auto r = (*a)->Exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
    if (!r.ok()) return r.status();
    names_[i] = name;
  }
  if (auto s = execAll(db(AdminDb::kAdmin), {std::begin(kAdminTables), std::end(kAdminTables)}); !s.ok()) return s;
  auto& zerin = db(AdminDb::kZerin);
  if (auto s = execAll(zerin, {std::begin(kZerinTables), std::end(kZerinTables)}); !s.ok()) return s;
  if (auto r = transfer::models::SyncTables(zerin); !r.ok()) return r.status();
  std::vector<std::string> copies;
  for (const char* t : kLogTables) {
    copies.push_back("CREATE TABLE `" + name(AdminDb::kLog) + "`.`" + t + "` LIKE `" + name(AdminDb::kZerin) + "`.`" +
                     t + "`");
  }
  if (auto s = execAll(**a, copies); !s.ok()) return s;
  if (auto st = ApplyReportTables(db(AdminDb::kReport)); !st.ok()) return st;
  return platform::Status::Ok();
}

AdminDatabases::~AdminDatabases() {
  for (auto& d : dbs_) d.reset();
  auto a = admin();
  if (!a.ok()) {
    std::fprintf(stderr, "admin schema: cannot drop the test databases: %s\n", a.status().ToString().c_str());
    return;
  }
  for (const auto& n : names_) {
    if (n.empty()) continue;
    auto r = (*a)->Exec("DROP DATABASE IF EXISTS `" + n + "`");
    if (!r.ok()) std::fprintf(stderr, "admin schema: drop %s: %s\n", n.c_str(), r.status().ToString().c_str());
  }
}

platform::db::Config AdminDatabases::config(AdminDb which) const { return TestMysqlConfig(name(which)); }

platform::db::Db& AdminDatabases::db(AdminDb which) {
  auto& slot = dbs_[index(which)];
  if (!slot) {
    auto d = platform::db::Db::Open(config(which));
    if (!d.ok()) {
      std::fprintf(stderr, "admin schema: %s\n", d.status().ToString().c_str());
      std::abort();
    }
    slot = std::move(d).value();
  }
  return *slot;
}

void AdminSchemaTest::SetUp() {
  auto d = AdminDatabases::Create();
  ASSERT_TRUE(d.ok()) << d.status().ToString();
  dbs_ = std::move(d).value();
}

void AdminSchemaTest::TearDown() { dbs_.reset(); }

}  // namespace testing_util
