// The access-log line of the platform back end: one JSON object per
// request, written at info level on the process logger when the answer is
// final. Keys in this order: "time", "id", "remote_ip", "host", "method",
// "uri", "user_agent", "status", "error", "latency", "latency_human",
// "bytes_in", "bytes_out".
#pragma once

#include <chrono>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace bll::backend {

// The line for one request, without its line end. `end` is the time the
// request ended.
std::string AccessLine(const platform::http::Request& req, const platform::http::Response& res,
                       std::chrono::nanoseconds latency, std::chrono::system_clock::time_point end);

// A duration as readable text: "850ns", "1.5µs", "12.003ms", "2.1s".
std::string HumanDuration(std::chrono::nanoseconds d);

// The hook for Server::SetAccessLog.
void WriteAccessLine(const platform::http::Request& req, const platform::http::Response& res,
                     std::chrono::nanoseconds latency);

}  // namespace bll::backend
