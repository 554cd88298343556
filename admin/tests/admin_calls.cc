// The signed-in fixture.
#include "admin/tests/admin_calls.h"

#include <ctime>

#include "admin/profile.h"
#include "admin/tests/package_world.h"

namespace admin::testing {

void AdminSignedInTest::SetUp() {
  AdminProcessTest::SetUp();
  // A fatal assertion in the base SetUp returns from that function alone, so it is checked here
  // before the database is used.
  if (HasFatalFailure()) return;
  // Id 1 and name admin match the issuer "1-admin" that SignedInToken signs.
  auto r =
      db(testing_util::AdminDb::kAdmin)
          .Exec("INSERT INTO `auth_user` (`id`, `username`, `is_superuser`, `is_active`) VALUES (1, 'admin', 1, 1)");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void PackageWorldTest::SetUp() {
  AdminSignedInTest::SetUp();
  if (HasFatalFailure()) return;
  SeedPackageWorld(db(testing_util::AdminDb::kZerin));
}

std::string AdminSignedInTest::SignedInToken() const {
  // Token sets the issue time to 1800 seconds before the expiry, so the token counts as issued
  // now.
  return Token("1-admin", kDefaultKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1800);
}

Answer AdminSignedInTest::As(const std::string& method, const std::string& path, const nlohmann::json& body) {
  auto rsp = CallAs(SignedInToken(), method, path, body);
  Answer a;
  a.status = rsp.status;
  a.text = rsp.body;
  a.body = nlohmann::json::parse(rsp.body, nullptr, false);
  // The parse does not throw; text that is not JSON becomes null.
  if (a.body.is_discarded()) a.body = nullptr;
  return a;
}

std::vector<std::string> AdminSignedInTest::Ids(const nlohmann::json& list, const std::string& pointer) {
  std::vector<std::string> ids;
  if (!list.is_array()) return ids;
  // An item without the pointer adds "", which keeps positions aligned with the list.
  for (const auto& item : list) ids.push_back(item.value(nlohmann::json::json_pointer(pointer), std::string()));
  return ids;
}

}  // namespace admin::testing
