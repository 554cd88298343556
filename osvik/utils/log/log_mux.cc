// Stream output: header, level name and text, one write per line.
#include "osvik/utils/log/log_mux.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace osvik::log {

// Writes log lines to a file descriptor, and builds each one in LogMux::Output from header, level
// and text. Write loops until all data is out, resuming after a short write and repeating an
// interrupted call. Any other error ends it, possibly with part of the line written.
platform::Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {platform::Code::kIo, std::string("write: ") + std::strerror(errno)};
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

LogMux::LogMux(std::shared_ptr<Writer> writer, std::string_view prefix, int flags)
    : writer_(std::move(writer)), prefix_(prefix), flags_(flags) {
  if (!prefix_.empty()) prefix_.push_back(' ');
}

platform::Status LogMux::Output(int level, const Where& where, std::string_view text) {
  // Held through the write, because the writer is given a view of the shared buf_.
  platform::MutexLock lock(mu_);
  buf_.clear();
  AppendLineHeader(&buf_, prefix_, flags_, where);
  buf_.push_back('[');
  AppendLevelName(&buf_, level);
  buf_.append("] ");
  AppendLineText(&buf_, text);
  platform::Status st = writer_->Write(buf_);
  // Swapping with an empty string releases the memory; clear() would normally keep it.
  if (buf_.capacity() > 64 * 1024) std::string().swap(buf_);  // do not keep one huge line's buffer
  return st;
}

std::shared_ptr<Writer> StderrWriter() {
  static const std::shared_ptr<Writer> w = std::make_shared<FdWriter>(STDERR_FILENO);
  return w;
}

}  // namespace osvik::log
