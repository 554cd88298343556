// The SMTP stand-in (smtp_stand_in.py, on Debian's aiosmtpd) run as a child
// process of a test, and the dialogue it recorded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace testing_util {

struct SmtpStandInOptions {
  // Comma-separated: plain, starttls, tls, auth, silent, and at most one of
  // stall-ehlo, stall-mail, stall-data, stall-quit (no answer from that
  // point on; see smtp_stand_in.py), and slow-mail (MAIL FROM answered
  // after 2 s).
  std::string mode = "plain";
  std::string host = "127.0.0.1";
  std::string cert, key;            // for starttls and tls
  std::string user, password;       // the account auth accepts
  std::vector<std::string> refuse;  // recipients answered 550
};

class SmtpStandIn {
 public:
  // Starts the stand-in and waits up to 20 s for its ready line; check
  // ok() afterwards.
  explicit SmtpStandIn(SmtpStandInOptions options);
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& host() const { return options_.host; }
  // "host:port".
  std::string addr() const { return options_.host + ":" + std::to_string(port_); }

  // Every record so far, in order (see smtp_stand_in.py).
  std::vector<nlohmann::json> Records() const;
  // The records with "ev" equal to `ev`.
  std::vector<nlohmann::json> Events(const std::string& ev) const;
  // The lines the client sent, outside DATA.
  std::vector<std::string> Lines() const;
  // Waits until `n` records of kind `ev` exist; false at the time-out.
  bool WaitFor(const std::string& ev, size_t n, std::chrono::milliseconds timeout);
  // Everything the stand-in printed, for failure messages.
  std::string Output() const { return child_ ? child_->Output() : ""; }

 private:
  SmtpStandInOptions options_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// The part of a MIME text after its headers' empty line, and one header's
// value ("" when absent).
std::string MailHeader(const std::string& mime, const std::string& name);
std::string MailBody(const std::string& mime);

}  // namespace testing_util
