// Security groups (named rule sets users belong to) and their rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/models/company.h"
#include "domain/models/fields.h"

namespace domain::models {

struct SecurityGroupDetail {
  int64_t id = 0;     // assigned by the database
  std::string sg_id;  // the owning group's public id; not answered
  std::string sg_detail;
  int64_t type = 0;
  std::string description;
  int64_t create_at = 0;  // read only
  int64_t update_at = 0;  // read only

  static const char* TableName() { return "security_group_detail"; }
  static const FieldList<SecurityGroupDetail>& Fields();
};
void to_json(Json& j, const SecurityGroupDetail& r);

struct SecurityGroup {
  int64_t id = 0;     // assigned by the database; not answered
  std::string sg_id;  // the public id, answered as "id"
  std::string name;
  std::string description;
  std::string company_id;
  int64_t create_at = 0;                     // read only
  int64_t update_at = 0;                     // read only
  std::vector<SecurityGroupDetail> details;  // not stored; left out when empty
  std::optional<Company> company;            // not stored; null when not filled

  static const char* TableName() { return "security_group"; }
  static const FieldList<SecurityGroup>& Fields();
};
void to_json(Json& j, const SecurityGroup& r);

}  // namespace domain::models
