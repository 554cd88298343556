// Zones (table "zone", kept by the management service).
#pragma once

#include <cstdint>
#include <string>

#include "domain/models/fields.h"

namespace domain::models {

struct Zone {
  std::string id;
  std::string name;
  std::string host;  // base URL of the zone service
  std::string description;
  std::string secret_key;  // signs the tokens to the zone; never answered
  int64_t type = 0;        // 0: a public zone
  int64_t create_at = 0;
  int64_t update_at = 0;

  static const char* TableName() { return "zone"; }
  static const FieldList<Zone>& Fields();
};
void to_json(Json& j, const Zone& r);

}  // namespace domain::models
