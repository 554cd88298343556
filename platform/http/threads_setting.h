// The worker-thread count of a listener as its service's INI file sets it.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/ini/ini.h"

namespace platform::http {

// Largest count a service may ask for; more is a typing error, not a plan.
inline constexpr int kMaxServerThreads = 4096;

// [section] key as a ServerOptions::threads value: `def` when the key is
// absent or empty, otherwise an integer 0..kMaxServerThreads (0 sizes the
// pool for the machine, DefaultServerThreads()). kInvalid, naming the key
// and the value, for anything else, so a bad value stops start-up instead
// of silently serving with another pool size.
[[nodiscard]] Result<int> ReadServerThreads(const ini::Document& doc, const std::string& section,
                                            const std::string& key, int def);

}  // namespace platform::http
