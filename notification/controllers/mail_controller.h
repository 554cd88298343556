// The handlers of the mail routes and of the settings reload. Every one
// answers 200 with an empty body, whatever happens; failures are logged.
#pragma once

#include <string>
#include <utility>

#include "notification/models/mail_server.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace notification {

class MailController {
 public:
  // `server` outlives the controller; templates lie below `root` (with a
  // trailing "/").
  MailController(MailServer* server, std::string root) : server_(server), root_(std::move(root)) {}

  // POST /alert: a SelfMessage.
  void SelfAlert(const platform::http::Request& req, platform::http::Response& res);
  // POST /pkg_events_nofity: an Event.
  void PkgEventsNofity(const platform::http::Request& req, platform::http::Response& res);
  // POST /mail_activate: a MailActivate.
  void MailActivate(const platform::http::Request& req, platform::http::Response& res);
  // POST /mail_notify: a MailNotify.
  void SendMailNotify(const platform::http::Request& req, platform::http::Response& res);

 private:
  // Loads the settings when needed; false (the body is then left unread)
  // when the server is not capable.
  bool checkMailConfig();
  // The debug line of the body, secrets left out.
  void logBody(const std::string& body);
  // The common shape: capability, debug line, JSON, decode, operation.
  template <class Decode, class Op>
  void handle(const platform::http::Request& req, Decode decode, Op op);

  MailServer* server_;
  std::string root_;
};

class MailServerController {
 public:
  explicit MailServerController(MailServer* server) : server_(server) {}
  // POST /mail_server_config: a forced reload; the body is ignored.
  void UpdateMailServerConfig(const platform::http::Request& req, platform::http::Response& res);

 private:
  MailServer* server_;
};

// The body text for the debug line, with the values of "password", "url"
// and "url_pkg_download" left out wherever they stand (activation, reset
// and download links are bearer secrets).
std::string RedactedBody(const std::string& body);

}  // namespace notification
