// The access log of the transfer service and the zone: one line per request
// on standard output, written when the answer is final.
#pragma once

#include <chrono>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace transfer {

// "[http] <local time> | <status> | <duration>us | <client> | <method>
// "<path>"", then " | <error>" when the answer carries an error text. Never
// the query, headers or body. `client` is the address the service trusts
// as the caller's.
void WriteAccessLine(const platform::http::Request& req, const platform::http::Response& res,
                     std::chrono::nanoseconds took, const std::string& client);

}  // namespace transfer
