// Delivery of one message to an SMTP server: implicit TLS, or a plain
// connection upgraded with STARTTLS when the server offers it; PLAIN or
// LOGIN authentication. Each call opens its own connection and ends it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "notification/email/message.h"
#include "platform/base/result.h"

namespace notification::email {

enum class Mechanism { kNone, kPlain, kLogin };

struct Auth {
  Mechanism mechanism = Mechanism::kNone;
  std::string username;
  std::string password;  // never logged
};

struct Transport {
  // The whole delivery of one message, from the connect to the end of its
  // QUIT, takes at most this long (to within a second); a server that stops
  // answering anywhere in the dialogue fails the send with kTimeout.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Deliveries the service runs at once (0: no bound), and the mails beyond
  // them that wait for one. Send itself ignores both; the service's
  // SendMail queues a mail beyond max_deliveries, to be sent as a delivery
  // ends, so that mails to a server that stopped answering cannot take
  // every request thread; a mail that finds max_waiting mails waiting
  // fails at once, unsent.
  size_t max_deliveries = 0;
  size_t max_waiting = 0;
  // PEM file of further certificate authorities trusted beside the
  // system's; "" for the system's alone.
  std::string ca_file;
};

// localhost, 127.0.0.1 and ::1.
bool IsLocalHost(std::string_view host);

// Sends `msg` to the server at `addr` ("host:port"): implicit TLS when
// `tls` is set, else plain with STARTTLS when offered. The envelope sender
// is msg.from.address and the recipients msg.Tolist(); every one of them
// must pass IsPlainAddress, else nothing is sent (kInvalid). Credentials
// leave only over TLS or to a local host: to another host without TLS the
// send fails before any is sent (kAuth). With a mechanism the server must
// authenticate the client, or the mail is not sent. The certificate must
// verify for the host against the system's roots and transport.ca_file.
// A refused recipient ends the delivery before DATA. Errors: kInvalid,
// kAuth, kTimeout, kIo (connection, TLS, refusals); the message says what
// failed and either the server's reply to the command that failed or the
// command that got no answer (the answer to QUIT is never quoted).
[[nodiscard]] platform::Status Send(bool tls, const std::string& addr, const Auth& auth, const Message& msg,
                                    const Transport& transport = {});

}  // namespace notification::email
