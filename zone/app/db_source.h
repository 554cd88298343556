// The zone database as [db] names it: a driver ("mysql" or "sqlite3") and a
// data source (a MySQL data-source text, or the SQLite file's path).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace zone::app {

// The database configuration for driver and source, with the zone's pool
// limits (200 open, 20 idle) and the time zone switch. kInvalid for another
// driver or a source that does not parse.
[[nodiscard]] platform::Result<platform::db::Config> DbConfig(std::string_view driver, std::string_view source,
                                                              bool utc);

// The source with the password of a "user:password@..." text replaced by
// "***", for logs.
std::string RedactSource(std::string_view source);

}  // namespace zone::app
