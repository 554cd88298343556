// The progress of a background export or company deletion as kept in
// Redis. The store keeps the task's company under "company_id"; answers to
// the console leave it out.
#pragma once

#include <cstdint>
#include <string>

#include "domain/models/fields.h"

namespace domain::models {

struct ExportState {
  int64_t state = 0;     // 1 running, 2 done
  int64_t progress = 0;  // percent
  std::string url;       // the finished spreadsheet; empty while running
  int64_t err_no = 0;    // "errno": the worker's error number, 0 otherwise
  std::string company_id;
};
// The answer form: "state", "progress", "url", "errno".
void to_json(Json& j, const ExportState& r);
// The stored form (the answer form and "company_id"), and back; false for
// anything else.
Json StoredForm(const ExportState& r);
bool FromStoredForm(const Json& j, ExportState* out);

struct DeleteCompanyState {
  int64_t state = 0;     // 1 running, 2 done
  int64_t progress = 0;  // percent
  int64_t err_no = 0;    // "errno": 100 when the deletion failed
  std::string company_id;
};
void to_json(Json& j, const DeleteCompanyState& r);
Json StoredForm(const DeleteCompanyState& r);
bool FromStoredForm(const Json& j, DeleteCompanyState* out);

}  // namespace domain::models
