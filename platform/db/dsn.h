// Data-source texts of the MySQL form the services' settings carry:
//   [user[:password]@][tcp[(host[:port])]]/dbname[?param=value&...]
#pragma once

#include <string_view>

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace platform::db {

// Reads a data-source text into a MySQL configuration (driver "mysql"; the
// password may hold '@'; the address defaults to 127.0.0.1:3306; pool
// limits and the time zone keep their defaults). Parameters used: charset
// (the first of a comma list), timeout (connect), readTimeout /
// writeTimeout (the longer is the I/O time-out), as durations like "5s" or
// "500ms", rounded up to whole seconds; others are ignored. kInvalid for any
// other form, a unix socket address included.
[[nodiscard]] Result<Config> ParseDsn(std::string_view dsn);

}  // namespace platform::db
