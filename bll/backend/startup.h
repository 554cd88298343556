// Start-up steps both administration back ends take alike: the stop with
// status 2, opening a database of a profile section with its ping and SQL
// trace, and reading the listen address.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "bll/backend/profile.h"
#include "platform/base/result.h"
#include "platform/db/db.h"

namespace bll::backend {

// Flushes the process logger, writes `text` to standard error and exits
// with status 2.
[[noreturn]] void StopStartup(const std::string& text);

// Opens the database of `section` ("driver" must be "mysql") and pings it;
// `label` names it in the log ("LogDB", ...). With show_sql every statement
// is logged at info level as its text with placeholders, the kind and the
// caller's position; bound values are never written. Any failure is logged
// as "DB open error = ..." and stops start-up.
std::unique_ptr<platform::db::Db> OpenDb(const DbSection& section, const char* label);

// Parses a listen address: "host:port", ":port" (every interface) or
// "port". kInvalid otherwise.
[[nodiscard]] platform::Result<std::pair<std::string, int>> ParseListenAddr(const std::string& addr);

}  // namespace bll::backend
