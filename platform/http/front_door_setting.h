// The deadlines and the body budget of a program's listeners as its
// settings file sets them, in the section its HTTP keys live in ("http").
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/result.h"
#include "platform/http/server.h"
#include "platform/ini/ini.h"

namespace platform::http {

// Longest time-out a setting may give, in seconds; more is a typing error.
inline constexpr int64_t kMaxFrontDoorSeconds = 3600;
// Largest body budget a setting may give.
inline constexpr int64_t kMaxBodyBudgetBytes = int64_t{1} << 40;

// Reads, each optional with its default in ServerOptions:
//   head_timeout = 20        seconds for a head from its first byte ...
//   head_max_timeout = 40    ... at the most, however fast it comes
//   head_min_rate = 500      bytes a second that earn the head a second more
//   body_idle_timeout = 20   seconds a body may send nothing
//   body_grace = 20          seconds a body has before its rate counts
//   body_min_rate = 500      bytes a second a body must average after that
//   body_budget_bytes = 134217728   bodies held at once by every listener
//                            of the program (0: no bound)
// and sets them in *options, the budget as a new one that copies of the
// options share. Time-outs are whole seconds 1..kMaxFrontDoorSeconds, rates
// 0..1 GiB a second (0: not asked), the budget 0..kMaxBodyBudgetBytes;
// anything else is kInvalid, naming the key and the value, and changes
// nothing, so that start-up stops instead of serving with other deadlines.
[[nodiscard]] Status ReadFrontDoorSettings(const ini::Document& doc, const std::string& section,
                                           ServerOptions* options);

}  // namespace platform::http
