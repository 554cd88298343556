// Access-log lines on standard output.
#include "transfer/msg/access_log.h"

#include <cstdio>
#include <ctime>

namespace transfer {

// Formats one finished request as a text line, stamped with the time of logging rather than of
// arrival, and writes it to standard output.
void WriteAccessLine(const platform::http::Request& req, const platform::http::Response& res,
                     std::chrono::nanoseconds took, const std::string& client) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y/%m/%d - %H:%M:%S", &tm);
  std::string line = std::string("[http] ") + when + " | " + std::to_string(res.status()) + " | " +
                     std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()) + "us | " +
                     client + " | " + req.Method() + " \"" + req.Path() + "\"";
  if (!res.error().empty()) line += " | " + res.error();
  line += "\n";
  // One fwrite for the whole line keeps lines of concurrent requests from mixing; the flush shows
  // it at once even when output is a pipe.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace transfer
