// The scheduler's logger, configured by an XML file:
//
//   <logger level="debug">              level: 0-7 or EMERG ... DEBUG (default 7)
//     <file path="/var/log/exschd.log"/>  appended to, created 0640; one or more
//     <stderr/>                           optional
//   </logger>
//
// With no output element the lines go to standard error.
#pragma once

#include <memory>
#include <string>

#include "osvik/utils/log/log.h"
#include "platform/base/result.h"

namespace node_schedule {

// The configured logger. kNotFound / kInvalid / kIo for a file that is
// missing, is no such XML, or names an output that cannot be opened.
[[nodiscard]] platform::Result<std::shared_ptr<osvik::log::Logger>> ReadXmlLogger(const std::string& path);

// ReadXmlLogger, or, when that fails, the error printed on standard error
// and the default logger (standard error, level 7).
std::shared_ptr<osvik::log::Logger> LoggerFromXml(const std::string& path);

}  // namespace node_schedule
