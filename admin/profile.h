// The admin program's profile: the shared back-end profile with the
// platform back end's notification URL and key suffix.
#pragma once

#include "bll/backend/profile.h"

namespace admin {

inline constexpr const char* kDefaultConfDir = "/opt/tovan/zerin3/admin";
inline constexpr const char* kDefaultKeySuffix = "zAdm1n";

using AdminProfile = bll::backend::BackendProfile;
using bll::backend::DbSection;

[[nodiscard]] inline platform::Result<AdminProfile> ReadProfile(const platform::ini::Document& doc) {
  return bll::backend::ReadProfile(doc, {true, kDefaultKeySuffix});
}

}  // namespace admin
