// The export and company-deletion progress stores.
#include "infras/repos/task_state_repos.h"

#include "mirel/utils/cache/redis.h"

namespace infras::repos {
namespace {

using domain::models::Json;

// Keeps task progress as JSON text in Redis for two kinds of record. Both classes pass their key
// and their own error text to the shared put and get templates, so encoding, expiry and error
// codes are the same for exports and deletions. The expiry restarts with each write, so a task has
// to report more often than that to stay visible.
constexpr const char* kExportPutError = "Cache export state error!";
constexpr const char* kExportGetError = "Get export state from cache error!";
constexpr const char* kDeletePutError = "Cache delete company state error!";
constexpr const char* kDeleteGetError = "Get delete company state from cache error!";

template <class S>
platform::Status put(const std::string& key, const S& state, const char* error) {
  // The expiry is set anew here: a state written at second 0 and again at second 200 lasts until
  // second 500.
  if (!mirel::cache::DoStrSet(key, domain::models::StoredForm(state).dump(), kTaskStateSeconds)) {
    return {platform::Code::kIo, error};
  }
  return platform::Status::Ok();
}

template <class S>
platform::Result<S> get(const std::string& key, const char* error) {
  auto text = mirel::cache::DoStrGet(key);
  // A missing or expired key and a failed Redis read give the same code and text, so the caller
  // cannot tell them apart.
  if (!text) return platform::Status(platform::Code::kNotFound, error);
  S out;
  // With exceptions turned off, text that is not JSON parses to a discarded value, which goes to
  // FromStoredForm like any other.
  if (!domain::models::FromStoredForm(Json::parse(*text, nullptr, false), &out)) {
    return platform::Status(platform::Code::kNotFound, error);
  }
  return out;
}

}  // namespace

platform::Status ExportStateRepo::Add(const std::string& key, const domain::models::ExportState& state) {
  return put(key, state, kExportPutError);
}
// The same write as Add, with no check for an existing entry: an update after expiry or Delete
// creates the entry again.
platform::Status ExportStateRepo::Update(const std::string& key, const domain::models::ExportState& state) {
  return put(key, state, kExportPutError);
}
platform::Result<domain::models::ExportState> ExportStateRepo::Get(const std::string& key) {
  return get<domain::models::ExportState>(key, kExportGetError);
}
void ExportStateRepo::Delete(const std::string& key) { (void)mirel::cache::DoDel(key); }

platform::Status DeleteCompanyStateRepo::Add(const std::string& key, const domain::models::DeleteCompanyState& state) {
  return put(key, state, kDeletePutError);
}
platform::Status DeleteCompanyStateRepo::Update(const std::string& key,
                                                const domain::models::DeleteCompanyState& state) {
  return put(key, state, kDeletePutError);
}
platform::Result<domain::models::DeleteCompanyState> DeleteCompanyStateRepo::Get(const std::string& key) {
  return get<domain::models::DeleteCompanyState>(key, kDeleteGetError);
}
void DeleteCompanyStateRepo::Delete(const std::string& key) { (void)mirel::cache::DoDel(key); }

}  // namespace infras::repos
