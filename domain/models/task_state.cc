// Answer and stored forms of the background-task progress records.
#include "domain/models/task_state.h"

namespace domain::models {
namespace {

// An absent key and a value of another JSON type both count as failure, and *out is then left as
// it was. A number written with a fraction, such as 40.0, is refused too.
bool readInt(const Json& j, const char* key, int64_t* out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

bool readText(const Json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

}  // namespace

void to_json(Json& j, const ExportState& r) {
  j = Json{{"state", r.state}, {"progress", r.progress}, {"url", r.url}, {"errno", r.err_no}};
}

// Builds on the answer form through to_json, so a key added there is stored as well;
// FromStoredForm must ask for it to get it back.
Json StoredForm(const ExportState& r) {
  Json j = r;
  j["company_id"] = r.company_id;
  return j;
}

bool FromStoredForm(const Json& j, ExportState* out) {
  if (!j.is_object()) return false;
  // Filled aside and moved out only once the last key has been read, so a refused record leaves
  // *out untouched. Keys that are not asked for are ignored.
  ExportState s;
  if (!readInt(j, "state", &s.state) || !readInt(j, "progress", &s.progress) || !readText(j, "url", &s.url) ||
      !readInt(j, "errno", &s.err_no) || !readText(j, "company_id", &s.company_id)) {
    return false;
  }
  *out = std::move(s);
  return true;
}

void to_json(Json& j, const DeleteCompanyState& r) {
  j = Json{{"state", r.state}, {"progress", r.progress}, {"errno", r.err_no}};
}

Json StoredForm(const DeleteCompanyState& r) {
  Json j = r;
  j["company_id"] = r.company_id;
  return j;
}

// Reads all or nothing, as for ExportState, but expects no url.
bool FromStoredForm(const Json& j, DeleteCompanyState* out) {
  if (!j.is_object()) return false;
  DeleteCompanyState s;
  if (!readInt(j, "state", &s.state) || !readInt(j, "progress", &s.progress) || !readInt(j, "errno", &s.err_no) ||
      !readText(j, "company_id", &s.company_id)) {
    return false;
  }
  *out = std::move(s);
  return true;
}

}  // namespace domain::models
