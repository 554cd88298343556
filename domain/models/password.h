// A user's password change, as the management service takes it.
#pragma once

#include <string>

#include "domain/models/fields.h"

namespace domain::models {

struct Password {
  std::string user_id;
  std::string password_new;
};
inline void to_json(Json& j, const Password& r) { j = Json{{"user_id", r.user_id}, {"password_new", r.password_new}}; }

}  // namespace domain::models
