// The info line naming a Redis key a step is about to read: "[cache key]"
// and a full-width colon (U+FF1A), then the key. Operators search the logs
// for this exact text, so the colon stays full width.
#pragma once

#include <string>

#include "osvik/utils/log/log.h"

namespace bll::ops {

inline void LogCacheKey(const std::string& key) { OSVIK_INFOF("[cache key]\xEF\xBC\x9A%s", key); }

}  // namespace bll::ops
