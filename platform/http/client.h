// One-call HTTP(S) client: send a request, get status, headers and body back.
// Any status is a normal answer; only a failure to get one is an error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/http/headers.h"

namespace platform::http {

struct ClientRequest {
  std::string method = "GET";
  std::string url;  // "http://..." or "https://..."; other schemes are refused
  // Sent as given: these replace the client's own, and a name with an
  // empty value is sent empty. No "Content-Type" is added for a raw body.
  Headers headers;
  // Sent with its Content-Length; every method but GET and HEAD sends a
  // Content-Length, 0 for an empty body. A GET sends a body only when set.
  std::string body;
  // Deadline for the whole exchange (connect, send, wait, read);
  // 0 = no overall limit. Connecting alone gives up after 30 s at most.
  std::chrono::milliseconds timeout{10000};
  // Verify the server's certificate chain against the system's trusted
  // roots and its name against the URL's host. Turn off only for peers
  // known to use self-signed certificates.
  bool verify_tls = true;

  // body = JSON text of value; "Content-Type" = "application/json" (replacing
  // any). kInvalid (request unchanged) when the value cannot be encoded, e.g.
  // a text that is not UTF-8.
  [[nodiscard]] Status SetJsonBody(const nlohmann::json& value);
};

struct ClientResponse {
  int status = 0;
  Headers headers;  // of the final answer (no interim 1xx ones)
  std::string body;

  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
  // kInvalid when the body is empty or not JSON.
  Result<nlohmann::json> JsonBody() const;
};

// Sends one request and reads the whole answer. Connections are kept open
// and reused: a call takes an idle connection to the same destination (with
// the same TLS settings) when there is one, else opens a new one; an idle
// connection is used again for 4 s at most. Redirects are not followed;
// proxies are taken from the standard proxy environment variables.
// Thread-safe: concurrent calls share only the connection, DNS and TLS
// session caches, under their own locks.
// Errors: kInvalid for a bad method, URL or header; kTimeout when
// `timeout` passed; kIo for every other transport or TLS failure
// (including a certificate that does not verify).
Result<ClientResponse> Call(const ClientRequest& request);

}  // namespace platform::http
