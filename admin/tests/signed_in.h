// Administrators written straight into auth_user for the handler tests,
// with valid sign-in tokens for them and the reply's errno/errmsg.
#pragma once

#include <ctime>
#include <string>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "mirel/utils/password.h"

namespace admin::testing {

class SignedInTest : public AdminProcessTest {
 protected:
  // Inserts an administrator (password hashed as the program does) and
  // answers its id.
  int64_t AddAdmin(const std::string& name, const std::string& email, bool superuser,
                   const std::string& password = "secret123") {
    auto r = db(testing_util::AdminDb::kAdmin)
                 .Exec(
                     "INSERT INTO `auth_user` (`username`, `email`, `is_superuser`, `password`, `date_joined`) "
                     "VALUES (?, ?, ?, ?, NOW())",
                     name, email, superuser, mirel::Pbkdf2(password));
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    return r.ok() ? r->last_insert_id : -1;
  }
  // A token valid for 1000 s more.
  static std::string TokenOf(int64_t id, const std::string& name) {
    return Token(std::to_string(id) + "-" + name, kDefaultKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1000);
  }
  // "<status> <body>" of a call, for one comparison per case.
  static std::string Said(const platform::http::ClientResponse& r) { return std::to_string(r.status) + " " + r.body; }
};

}  // namespace admin::testing
