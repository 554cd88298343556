// One test over both administration back ends, for the handlers they share:
// what tells the back ends apart (program, token header, route root, caller,
// route spellings) and a fixture that runs the one its parameter names with
// that caller signed in. Each back end's own tests keep what differs.
// REQUIRES: the test target defines ADMIN_BINARY and COMPANY_BINARY.
#pragma once

#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "domain/models/user.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {

struct BackEnd {
  const char* name;         // the suffix of the test's name
  const char* binary;       // the program
  const char* auth_header;  // the request header of the sign-in token
  const char* root;         // the root of its routes
  // The path of a security group's members below `root`.
  std::string (*group_members)(const std::string& sg_id);
  bool platform;  // its caller sees every company
};

// The caller's company and another one (24 hexadecimal digits each); the
// company back end's caller belongs to the first.
inline constexpr char kCallerCompany[] = "c0000000000000000000000a";
inline constexpr char kOtherCompany[] = "c0000000000000000000000b";

inline const BackEnd kPlatformBackEnd{"Platform",
                                      ADMIN_BINARY,
                                      "Authorization",
                                      "/admin/api/v1",
                                      [](const std::string& id) { return "/zerin/security_groups/" + id + "/members"; },
                                      true};
// The company back end's member routes of security groups are singular.
inline const BackEnd kCompanyBackEnd{"Company",
                                     COMPANY_BINARY,
                                     "X-ZERIN-ADMIN-AUTH",
                                     "/zerin_admin/api/v1",
                                     [](const std::string& id) { return "/zerin/security_group/" + id + "/members"; },
                                     false};

class BackEndTest : public AdminProcessTest, public ::testing::WithParamInterface<const BackEnd*> {
 protected:
  const BackEnd& backEnd() const { return *GetParam(); }
  std::string Binary() const override { return backEnd().binary; }
  std::string AuthHeader() const override { return backEnd().auth_header; }

  platform::db::Db& zerin() { return db(testing_util::AdminDb::kZerin); }

  // Writes the company rows of kCallerCompany ("alpha") and kOtherCompany
  // ("beta"), for a test whose world has no companies of its own.
  void WriteCallerCompanies() {
    infras::repos::rows::Company(zerin(), kCallerCompany, "alpha");
    infras::repos::rows::Company(zerin(), kOtherCompany, "beta");
  }

  // Starts the program (its profile given `extra` lines) and signs its
  // caller in: the platform's superuser "root", or "boss", a manager of
  // `company` (user id "boss"). Every company's term runs.
  void StartSignedIn(const std::string& company = kCallerCompany, const std::string& extra = "") {
    const int64_t exp = static_cast<int64_t>(std::time(nullptr)) + 1200;
    infras::repos::rows::Sql(zerin(), "UPDATE `company` SET `expired_at` = '2099-01-01 00:00:00'");
    if (backEnd().platform) {
      infras::repos::rows::Sql(db(testing_util::AdminDb::kAdmin),
                               "INSERT INTO `auth_user` (`id`, `username`, `email`, `is_superuser`, `is_active`) "
                               "VALUES (1, 'root', 'root@example.com', 1, 1)");
      token_ = Token("1-root", kDefaultKeySuffix, exp);
    } else {
      infras::repos::rows::User(zerin(), "boss", "boss", company, "", domain::models::kCompanyRankManager);
      token_ = Token("boss", "c0mPany8", exp);  // the company program's built-in suffix
    }
    WriteProfile(ProfileText(extra));
    ASSERT_TRUE(Start()) << Output();
  }

  // A call as the caller to `path` below the back end's root.
  platform::http::ClientResponse Send(const std::string& method, const std::string& path,
                                      const nlohmann::json& body = nullptr) {
    return CallAs(token_, method, backEnd().root + path, body);
  }

  // The answer's JSON body; null when it is empty or not JSON.
  static nlohmann::json Body(const platform::http::ClientResponse& r) {
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    return body.is_discarded() ? nlohmann::json() : body;
  }
  static nlohmann::json Err(int64_t code, const std::string& msg) { return {{"errno", code}, {"errmsg", msg}}; }

  std::string token_;
};

// Names each instance after its back end.
inline std::string BackEndName(const ::testing::TestParamInfo<const BackEnd*>& info) { return info.param->name; }

}  // namespace admin::testing
