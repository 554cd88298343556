// How long a service's orderly stop may take, as its INI file sets it.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/result.h"
#include "platform/ini/ini.h"

namespace platform::http {

// The stop bound when a service's file sets none.
inline constexpr int kDefaultStopSeconds = 30;

// [section] key in whole seconds as an OrderlyStop bound: `def_seconds`
// when the key is absent or empty, otherwise an integer 1..3600. kInvalid,
// naming the key, for anything else, so a mistyped bound stops start-up.
[[nodiscard]] Result<std::chrono::milliseconds> ReadStopTimeout(const ini::Document& doc, const std::string& section,
                                                                const std::string& key,
                                                                int def_seconds = kDefaultStopSeconds);

}  // namespace platform::http
