// The syslog output of the logger: each message goes to the system logger
// with the message level as severity and "<file>:<line>: text" as content.
// In asynchronous mode messages wait in a bounded queue for one writer
// thread; a full queue makes the logging thread wait, so nothing is dropped
// and order is kept.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "osvik/utils/log/log.h"
#include "osvik/utils/log/syslog_conn.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace osvik::log {

class SyslogMux : public Muxer {
 public:
  // Dials the system logger (network "" = local; "udp", "tcp", "unixgram",
  // "unix" with raddr). priority = facility << 3; tag names the program in
  // every record. With async, up to buf_size messages queue for a writer
  // thread (buf_size < 1 counts as 1). A failed dial writes its text and a
  // newline on standard error and returns the error.
  [[nodiscard]] static platform::Result<std::shared_ptr<SyslogMux>> New(std::string network, std::string raddr,
                                                                        int priority, std::string tag, bool async,
                                                                        int buf_size);
  // Writes what is queued, then stops the writer thread.
  ~SyslogMux() override;

  // Synchronous: sends now and returns the send's error. Asynchronous:
  // queues (waiting while the queue is full) and returns ok. A level
  // outside 0..7 sends nothing. The queued record keeps the position of the
  // statement that logged it.
  platform::Status Output(int level, const Where& where, std::string_view text) override;
  // Waits until the queue is empty and the writer is idle.
  void Flush() override;

  SyslogMux(std::unique_ptr<SyslogConn> conn, bool async, int buf_size);

 private:
  struct Item {
    int level;
    Where where;
    std::string text;
  };
  platform::Status write(int level, const Where& where, std::string_view text);
  void consume();

  std::unique_ptr<SyslogConn> conn_;
  std::string buf_;  // one record; used under the logger's mutex or by the writer thread only
  const bool async_;
  const size_t buf_size_;

  platform::Mutex mu_;
  std::condition_variable changed_;
  std::deque<Item> queue_ GUARDED_BY(mu_);
  bool busy_ GUARDED_BY(mu_) = false;  // the writer holds an item
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread writer_;
};

// NewSyslogMux as the services call it: null when the dial failed (the
// error text is already on standard error).
std::shared_ptr<SyslogMux> NewSyslogMux(std::string network, std::string raddr, int priority, std::string tag,
                                        bool async, int buf_size);

}  // namespace osvik::log
