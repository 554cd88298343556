// The console output: every line on standard error.
#include <unistd.h>

#include <cerrno>

#include "platform/log/log.h"

namespace platform::log {

void ConsoleOutput::Write(const Entry& entry) {
  std::string line = FormatLine(entry);
  line.push_back('\n');
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace platform::log
