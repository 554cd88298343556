// Name look-ups of the log writers.
#include "transfer/service/log/row_names.h"

#include "transfer/models/file.h"
#include "transfer/models/package.h"

namespace transfer::logs {

// Looks up the text columns of log rows by id. An empty id is answered without a query or request,
// and a failed look-up becomes an empty string or nullopt, so callers such as NameTaskRow cannot
// tell a missing record from an error and still get a row to insert. User and Project also need
// manage_on(), while CachedProject depends just on the project cache.
std::string RowNames::PackageTitle(const std::string& package_id) const {
  if (package_id.empty()) return {};
  auto p = models::GetPackageUnscoped(*deps_.db, package_id);
  return p.ok() ? p->title : std::string();
}

std::string RowNames::FileName(const std::string& file_id) const {
  if (file_id.empty()) return {};
  auto f = models::GetFile(*deps_.db, file_id);
  return f.ok() ? f->name : std::string();
}

std::optional<msg::UserInfoEx> RowNames::User(const std::string& user_id) const {
  if (!manage_on() || user_id.empty()) return std::nullopt;
  auto u = deps_.manage->GetUserInfo(user_id);
  if (!u.ok()) return std::nullopt;
  return *u;
}

std::string RowNames::UserName(const std::string& user_id) const {
  auto u = User(user_id);
  return u ? u->name : std::string();
}

std::optional<msg::Project> RowNames::Project(const std::string& project_id) const {
  if (!manage_on() || project_id.empty()) return std::nullopt;
  auto p = deps_.manage->GetProject(project_id);
  if (!p.ok()) return std::nullopt;
  return *p;
}

std::optional<msg::Project> RowNames::CachedProject(const std::string& project_id) const {
  if (deps_.projects == nullptr || project_id.empty()) return std::nullopt;
  auto p = deps_.projects->Get(project_id, /*refresh=*/true);
  if (!p.ok()) return std::nullopt;
  return *p;
}

void SetProjectNames(const msg::Project& p, std::string* project_name, std::string* root_user_id,
                     std::string* root_user_name) {
  *project_name = p.name;
  // Without a creator both root user outputs keep what they held before the call.
  if (p.creater) {
    *root_user_id = p.creater->id;
    *root_user_name = p.creater->name;
  }
}

std::string ClipText(std::string text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Lead bytes alone are counted, and the cut falls just before character n + 1: with n = 2,
    // three two-byte characters are cut at byte 4.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == n) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

}  // namespace transfer::logs
