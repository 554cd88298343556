// A back end run as a process against the management stand-in (which
// writes the users it creates into the product database), with helpers for
// the rows and calls of the user and blacklist tests. `Base` is the
// admin or the company program's process fixture.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "infras/repos/tests/rows.h"
#include "platform/http/client.h"
#include "testing/admin_schema.h"
#include "testing/manager/stand_in.h"

namespace admin::testing {

template <class Base>
class ManagedProgramTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    manager_.UseDatabase(&zerin());
    ASSERT_TRUE(manager_.Start("{}").ok());
  }
  void TearDown() override {
    manager_.Stop();
    Base::TearDown();
  }

  platform::db::Db& zerin() { return this->db(testing_util::AdminDb::kZerin); }
  void StartProgram() {
    this->WriteProfile(this->ProfileText("[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n"));
    ASSERT_TRUE(this->Start()) << this->Output();
  }
  // A company named "name-of-<id>" whose term runs until 2099, with
  // `quota` places.
  void LiveCompany(const std::string& id, int64_t quota = 10) {
    infras::repos::rows::Company(zerin(), id, "name-of-" + id);
    infras::repos::rows::Sql(zerin(), "UPDATE company SET expired_at = '2099-01-01 00:00:00', account_quota = " +
                                          std::to_string(quota) + " WHERE id = '" + id + "'");
  }
  static nlohmann::json Parsed(const platform::http::ClientResponse& r) {
    return nlohmann::json::parse(r.body, nullptr, false);
  }
  // The "id" (or `key`) of each element.
  static std::vector<std::string> Ids(const nlohmann::json& list, const char* key = "id") {
    std::vector<std::string> out;
    for (const auto& u : list) out.push_back(u.value(key, ""));
    return out;
  }
  int64_t Count(const std::string& sql) { return infras::repos::rows::Count(zerin(), sql); }

  manager::StandIn manager_;
};

// The admin program with its superuser "root" (id 1, e-mail
// root@platform.example) signed in.
class AdminManagedTest : public ManagedProgramTest<AdminProcessTest> {
 protected:
  void SetUp() override {
    ManagedProgramTest::SetUp();
    if (HasFatalFailure()) return;
    infras::repos::rows::Sql(db(testing_util::AdminDb::kAdmin),
                             "INSERT INTO auth_user (id, username, email, is_superuser, is_active) "
                             "VALUES (1, 'root', 'root@platform.example', 1, 1)");
    token_ = Token("1-root", kDefaultKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1000);
  }
  // A call as root.
  platform::http::ClientResponse As(const std::string& method, const std::string& path,
                                    const nlohmann::json& body = nullptr) {
    return CallAs(token_, method, path, body);
  }

  std::string token_;
};

}  // namespace admin::testing
