// The copy form kept in the record cache: every stored field comes back,
// times included, and no secret is ever in it.
#include <string>

#include <gtest/gtest.h>

#include "domain/models/admin_records.h"
#include "domain/models/company.h"
#include "domain/models/settings.h"
#include "domain/models/transfer_views.h"
#include "domain/models/user.h"
#include "domain/models/workspace.h"
#include "domain/models/zone.h"

namespace domain::models {
namespace {

constexpr const char* kCopySecret = "SECRET-do-not-copy";

// Catches a time or an omitted field lost in the copy (the answer form
// leaves them out; a copy must not).
TEST(CopyFormTest, CompanyRoundTripsWithTimes) {
  Company c;
  c.id = "c1";
  c.name = "Acme";
  c.account_quota = 5;
  c.expired_at = 1700003600;
  c.create_at = 1700000000;
  c.update_at = 1700000001;
  c.stat = CompanyStat{1, 2, 3};
  Company back;
  ASSERT_TRUE(ReadCopyForm(Json::parse(CopyForm(c).dump()), &back));
  EXPECT_EQ(back.id, "c1");
  EXPECT_EQ(back.name, "Acme");
  EXPECT_EQ(back.account_quota, 5);
  EXPECT_EQ(back.expired_at, 1700003600);
  EXPECT_EQ(back.create_at, 1700000000);
  EXPECT_EQ(back.update_at, 1700000001);
  EXPECT_FALSE(back.stat.has_value());  // not stored, so not copied
}

TEST(CopyFormTest, WorkspaceAndFileKeepEveryStoredField) {
  Workspace w;
  w.id = "w1";
  w.creater_id = "u1";
  w.allow_pkg_level_expiration = true;
  w.create_at = 1700000000;
  w.update_at = 1700000002;
  Workspace wb;
  ASSERT_TRUE(ReadCopyForm(CopyForm(w), &wb));
  EXPECT_EQ(CopyForm(wb), CopyForm(w));
  EXPECT_EQ(wb.create_at, 1700000000);
  EXPECT_EQ(wb.update_at, 1700000002);
  File f;
  f.id = "f1";
  f.encryption_block_size = 4096;
  f.path_abs = "/abs";
  f.create_at = 1700000000;
  File fb;
  ASSERT_TRUE(ReadCopyForm(CopyForm(f), &fb));
  EXPECT_EQ(fb.encryption_block_size, 4096);
  EXPECT_EQ(fb.path_abs, "/abs");
  EXPECT_EQ(fb.create_at, 1700000000);
}

TEST(CopyFormTest, ServerConfigKeepsDecimalsAndDouble) {
  ServerConfig s;
  s.id = 1;
  s.overdraw_n = "1.250000";
  s.over_draw_n = 0.75;
  s.system_start_dt = 1600000000;
  ServerConfig b;
  ASSERT_TRUE(ReadCopyForm(CopyForm(s), &b));
  EXPECT_EQ(b.overdraw_n, "1.250000");
  EXPECT_DOUBLE_EQ(b.over_draw_n, 0.75);
  EXPECT_EQ(b.system_start_dt, 1600000000);
}

// Catches a password, hash or zone key written into Redis.
TEST(CopyFormTest, SecretsAreNeverCopied) {
  User u;
  u.id = "u1";
  u.password = kCopySecret;
  AuthUser a;
  a.password = kCopySecret;
  Zone z;
  z.id = "z1";
  z.secret_key = kCopySecret;
  SmtpServer m;
  m.password = kCopySecret;
  m.account = "a@x";
  for (const Json& j : {CopyForm(u), CopyForm(a), CopyForm(z), CopyForm(m)}) {
    EXPECT_EQ(j.dump().find(kCopySecret), std::string::npos) << j.dump();
  }
  Zone zb;
  ASSERT_TRUE(ReadCopyForm(CopyForm(z), &zb));
  EXPECT_EQ(zb.id, "z1");
  EXPECT_EQ(zb.secret_key, "");
  SmtpServer mb;
  ASSERT_TRUE(ReadCopyForm(CopyForm(m), &mb));
  EXPECT_EQ(mb.account, "a@x");
  EXPECT_EQ(mb.password, "");
}

// Catches a copy of another shape (an old entry, a foreign key) being
// taken for a record.
TEST(CopyFormTest, MalformedCopiesAreRefused) {
  Company c;
  Json good = CopyForm(c);
  Json missing = good;
  missing.erase("CreateAt");
  Json wrong = good;
  wrong["AccountQuota"] = "5";
  for (const Json& j : {Json(nullptr), Json::array(), Json("x"), missing, wrong}) {
    Company out;
    EXPECT_FALSE(ReadCopyForm(j, &out)) << j.dump();
  }
}

}  // namespace
}  // namespace domain::models
