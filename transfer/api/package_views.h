// The package and file views that the package and file routes answer with,
// the per-request cache of user and project records they share, and the
// membership and role checks at the management service.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/request.h"
#include "transfer/api/app.h"
#include "transfer/models/file.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/msg/outcome.h"
#include "transfer/service/core/membership.h"

namespace transfer::api {

inline constexpr char kRoleCreatePackage[] = "001001";
inline constexpr char kRoleEditPackage[] = "001002";
inline constexpr char kRoleGetPackage[] = "001010";

// The query value `name` is "1".
bool QueryFlag(const platform::http::Request& req, const char* name);
// The "op" query: 0 absent or empty, 1 "upload", 2 "download"; nullopt for
// any other text.
std::optional<int> QueryOperation(const platform::http::Request& req);

// The answer for a failed management call: its own service error, else 500/120.
Error ManageError(const Fault& f);
// The membership and role checks of core/membership.h with the program's
// management client.
inline Outcome<> CheckMember(const App& app, const std::string& project_id, const std::string& user_id) {
  return core::CheckMember(*app.manage, project_id, user_id);
}
inline Outcome<bool> HasRole(const App& app, const std::string& project_id, const std::string& user_id,
                             const char* code) {
  return core::HasRole(*app.manage, project_id, user_id, code);
}
inline Outcome<std::string> FirstNonMember(const App& app, const std::string& project_id,
                                           const std::vector<std::string>& users) {
  return core::FirstNonMember(*app.manage, project_id, users);
}

// User and project records of one request. Each map is locked for the whole
// lookup, so every found id is fetched once; failures are not kept.
// Thread-safe.
class LocalCache {
 public:
  explicit LocalCache(const App& app) : app_(app) {}
  Outcome<msg::UserInfoEx> GetUserInfo(const std::string& id);
  Outcome<msg::Project> GetProject(const std::string& id);
  // Keeps a project record read elsewhere in the request.
  void KeepProject(const msg::Project& project);

 private:
  const App& app_;
  std::mutex users_mu_;
  std::map<std::string, msg::UserInfoEx> users_;
  std::mutex projects_mu_;
  std::map<std::string, msg::Project> projects_;
};

// A user's progress on a package; names only with `with_names`.
nlohmann::json BuildPackageState(const App& app, const PackageJobView& job, const models::Package& package,
                                 bool with_names, LocalCache* cache);
// The view of a package, for `job` when given.
Outcome<nlohmann::json> BuildApiPackage(const App& app, const models::Package& package, const models::PackageJob* job,
                                        bool with_sender, bool with_receivers, LocalCache* cache);
// {"by","at","by_name"} of a disabled job.
nlohmann::json DisableView(const App& app, const models::PackageJob& job, LocalCache* cache);

// The segments of a file: from its upload file job, else from the row.
Outcome<nlohmann::json> BuildSegments(const App& app, const models::File& file);
// The view of a file.
Outcome<nlohmann::json> BuildApiFile(const App& app, const models::File& file, bool with_sender, bool with_receivers,
                                     bool with_segs, LocalCache* cache);
// A user's progress on a file; a placeholder (id, zeros) without a job.
nlohmann::json FileStateOf(const App& app, const std::string& user_id, const std::string& file_id, int operation,
                           LocalCache* cache);

}  // namespace transfer::api
