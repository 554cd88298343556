// Syslog output: position header plus text, sent now or through the queue.
#include "osvik/utils/log/syslog_mux.h"

#include <unistd.h>

#include "osvik/utils/log/line.h"

namespace osvik::log {

platform::Result<std::shared_ptr<SyslogMux>> SyslogMux::New(std::string network, std::string raddr, int priority,
                                                            std::string tag, bool async, int buf_size) {
  auto conn = SyslogConn::Dial(std::move(network), std::move(raddr), priority, std::move(tag));
  if (!conn.ok()) {
    std::string line = conn.status().message() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return conn.status();
  }
  return std::make_shared<SyslogMux>(std::move(conn).value(), async, buf_size);
}

std::shared_ptr<SyslogMux> NewSyslogMux(std::string network, std::string raddr, int priority, std::string tag,
                                        bool async, int buf_size) {
  auto m = SyslogMux::New(std::move(network), std::move(raddr), priority, std::move(tag), async, buf_size);
  return m.ok() ? std::move(m).value() : nullptr;
}

// With a bound of 0 the wait in Output could never end, so a buf_size below 1 becomes 1. The
// thread starts in the body, once every member is initialised.
SyslogMux::SyslogMux(std::unique_ptr<SyslogConn> conn, bool async, int buf_size)
    : conn_(std::move(conn)), async_(async), buf_size_(buf_size < 1 ? 1 : static_cast<size_t>(buf_size)) {
  if (async_) writer_ = std::thread([this] { consume(); });
}

SyslogMux::~SyslogMux() {
  if (!async_) return;
  {
    // Set under the mutex, so the writer cannot test stop_, miss the change and then sleep through
    // the notification.
    platform::MutexLock lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  // consume returns only with an empty queue, so the join also covers the last sends, which still
  // use conn_ and buf_.
  writer_.join();
}

platform::Status SyslogMux::Output(int level, const Where& where, std::string_view text) {
  if (!async_) return write(level, where, text);
  platform::MutexLock lock(mu_);
  // Producers, the writer and Flush wait on one condition variable with different tests, hence
  // notify_all: a single wake-up could reach a waiter whose test still fails.
  changed_.wait(lock.native(), [&]() REQUIRES(mu_) { return queue_.size() < buf_size_; });
  queue_.push_back(Item{level, where, std::string(text)});
  lock.unlock();
  changed_.notify_all();
  return {};
}

void SyslogMux::Flush() {
  if (!async_) return;
  platform::MutexLock lock(mu_);
  // busy_ covers the record consume has popped but not finished sending; an empty queue alone
  // would let Flush return too early.
  changed_.wait(lock.native(), [&]() REQUIRES(mu_) { return queue_.empty() && !busy_; });
}

platform::Status SyslogMux::write(int level, const Where& where, std::string_view text) {
  if (level < kEmerg || level > kDebug) return {};
  buf_.clear();
  // Only the position is asked for, since the connection puts its own time stamp on each record.
  AppendLineHeader(&buf_, "", kFlagShortFile, where);
  AppendLineText(&buf_, text);
  return conn_->Write(level, buf_);
}

void SyslogMux::consume() {
  platform::MutexLock lock(mu_);
  for (;;) {
    changed_.wait(lock.native(), [&]() REQUIRES(mu_) { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    Item item = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // The send runs without the mutex, so a slow connection does not keep Output from queuing
    // while there is room.
    lock.unlock();
    changed_.notify_all();  // room in the queue
    (void)write(item.level, item.where, item.text);
    lock.lock();
    busy_ = false;
    changed_.notify_all();  // Flush may be waiting
  }
}

}  // namespace osvik::log
