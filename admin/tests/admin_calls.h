// The admin program's test fixture signed in as the platform administrator
// "admin" (or, overridden, as another caller), with JSON helpers for the
// answers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "admin/tests/admin_harness.h"

namespace admin::testing {

struct Answer {
  int status = 0;
  nlohmann::json body;  // null for an empty or non-JSON body
  std::string text;
};

class AdminSignedInTest : public AdminProcessTest {
 protected:
  void SetUp() override;
  // As the signed-in administrator; `body` null sends none.
  Answer As(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
  Answer Get(const std::string& path) { return As("GET", path); }
  // The token As() sends: the administrator's; the company back end's
  // tests send a company caller's.
  virtual std::string SignedInToken() const;
  // The ids of a list's items, each at `pointer` (e.g. "/package/id").
  static std::vector<std::string> Ids(const nlohmann::json& list, const std::string& pointer);
};

// Signed in, on the package world (package_world.h).
class PackageWorldTest : public AdminSignedInTest {
 protected:
  void SetUp() override;
};

}  // namespace admin::testing
