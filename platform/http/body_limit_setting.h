// The body limits of a listener's route classes as its service's INI file
// sets them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/result.h"
#include "platform/ini/ini.h"

namespace platform::http {

// Sign-in, captcha and the other routes whose bodies are a few fields.
inline constexpr size_t kSmallBodyBytes = size_t{64} << 10;
// Routes that take records and lists: above the largest package a transfer
// service accepts (its most files, each with its longest names).
inline constexpr size_t kRecordBodyBytes = size_t{32} << 20;
// What a multipart form adds to an uploaded file: boundaries, part heads
// and the small fields beside it.
inline constexpr size_t kMultipartOverheadBytes = size_t{64} << 10;
// Largest limit a setting may give; more is a typing error, not a plan.
inline constexpr size_t kMaxBodyLimitBytes = size_t{1} << 30;

// [section] key as a body limit in bytes: `def` when the key is absent or
// empty, otherwise a whole number 1..kMaxBodyLimitBytes. kInvalid, naming
// the key and the value, for anything else, so that a bad value stops
// start-up instead of serving with another limit.
[[nodiscard]] Result<size_t> ReadBodyLimit(const ini::Document& doc, const std::string& section, const std::string& key,
                                           size_t def);

}  // namespace platform::http
