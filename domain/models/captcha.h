// A sign-in captcha as answered to the console.
#pragma once

#include <string>

#include "domain/models/fields.h"

namespace domain::models {

struct Captcha {
  std::string id;  // "captcha_id"
};
inline void to_json(Json& j, const Captcha& c) { j = Json{{"captcha_id", c.id}}; }

}  // namespace domain::models
