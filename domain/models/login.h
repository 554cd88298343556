// A sign-in request as the management service takes it.
#pragma once

#include <string>

#include "domain/models/fields.h"

namespace domain::models {

// Carries a sign-in request to and from JSON under the same five keys; the writer emits them even
// when empty, and the password goes out as held.
struct LoginReq {
  std::string account, email, password, os_type, os_detail;
};

inline void to_json(Json& j, const LoginReq& r) {
  j = Json{{"account", r.account},
           {"email", r.email},
           {"password", r.password},
           {"os_type", r.os_type},
           {"os_detail", r.os_detail}};
}

// A missing key gives an empty string, but a null or a number under a key throws a type_error, as
// does a j that is not an object.
inline void from_json(const nlohmann::json& j, LoginReq& r) {
  r.account = j.value("account", "");
  r.email = j.value("email", "");
  r.password = j.value("password", "");
  r.os_type = j.value("os_type", "");
  r.os_detail = j.value("os_detail", "");
}

}  // namespace domain::models
