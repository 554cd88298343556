// The rules of a transfer request that do not depend on the request itself:
// the quota check at the management service, the choice of the bit rate,
// and the zone id that a file's storage URL names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/settings.h"
#include "transfer/service/rpc/manage.h"

namespace transfer::core {

// Used when no candidate limits the bit rate (bits per second).
inline constexpr uint64_t kDefaultBitrate = 1073741824;

// Without use_manage_rpc: no check. Otherwise the quota of the project's
// creator for `operation` and `size` bytes: ret 1 passes; with [global]
// quota_check, -1 is 403/112, -2 is 403/110 and anything else 500/100
// "check transfer failed, ret:<n>"; without it every answer passes. A project
// without creator is refused with 500/100. Management failures are returned.
// REQUIRES: `manage` set when settings.use_manage_rpc.
Outcome<> CheckQuota(const rpc::Manage* manage, const Settings& settings, const std::string& project_id, int operation,
                     uint64_t size);

// The smallest non-zero candidate; 0 when all are 0.
uint64_t CalcMinBitrates(const std::vector<uint64_t>& candidates);

// The host part of a storage URL ("scheme://[user@]host[:port]/..."), which
// is the id of the zone keeping the file; "" when the text has no
// authority. kInvalid for text with blanks or control characters.
[[nodiscard]] platform::Result<std::string> ZoneIdOfStorage(const std::string& storage_url);

}  // namespace transfer::core
