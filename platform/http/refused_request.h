// Requests the connection loop refused before they were parsed: what can be
// read of their head for the program's refusal handler and the access log,
// and the bytes of the answer, written by us rather than by the parser.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/request_data.h"
#include "platform/http/response.h"

namespace platform::http {

// Method, target, path and query of the request line when it has the form
// "METHOD target ...", and the header lines from the first up to the first
// one that is cut short, empty or not "name: value" without control
// characters; everything else is left empty. Never fails.
std::unique_ptr<Request::Data> ReadRefusedHead(std::string_view bytes);

// "HTTP/1.1 <status> <reason>", the response's headers, Content-Type and
// Content-Length of its body, "Connection: close", then the body.
std::string RefusalAnswerBytes(const Response& res);

}  // namespace platform::http
