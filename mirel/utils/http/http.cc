// CallAPI and CallAPI2 over the platform HTTP client.
#include "mirel/utils/http/http.h"

#include <array>
#include <utility>

#include "mirel/utils/log.h"
#include "platform/base/json_depth.h"

namespace mirel::http {
namespace {

using platform::Code;
using platform::Status;

// Sends one HTTP request and, in CallAPI2, reads the answer as JSON. CallAPI checks the header
// list, fills a request with canonical names and the fixed time limit, and returns any status as a
// normal answer. CallAPI2 wraps it with logging and sorts the outcome into an Answer, where a
// status other than 200 is an error even if its body parses. The helpers keep no state between
// calls.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Null for a code outside the table, which StatusLine turns into the bare number.
const char* reasonPhrase(int status) {
  static const std::pair<int, const char*> kPhrases[] = {{100, "Continue"},
                                                         {101, "Switching Protocols"},
                                                         {200, "OK"},
                                                         {201, "Created"},
                                                         {202, "Accepted"},
                                                         {203, "Non-Authoritative Information"},
                                                         {204, "No Content"},
                                                         {205, "Reset Content"},
                                                         {206, "Partial Content"},
                                                         {300, "Multiple Choices"},
                                                         {301, "Moved Permanently"},
                                                         {302, "Found"},
                                                         {303, "See Other"},
                                                         {304, "Not Modified"},
                                                         {307, "Temporary Redirect"},
                                                         {308, "Permanent Redirect"},
                                                         {400, "Bad Request"},
                                                         {401, "Unauthorized"},
                                                         {402, "Payment Required"},
                                                         {403, "Forbidden"},
                                                         {404, "Not Found"},
                                                         {405, "Method Not Allowed"},
                                                         {406, "Not Acceptable"},
                                                         {407, "Proxy Authentication Required"},
                                                         {408, "Request Timeout"},
                                                         {409, "Conflict"},
                                                         {410, "Gone"},
                                                         {411, "Length Required"},
                                                         {412, "Precondition Failed"},
                                                         {413, "Request Entity Too Large"},
                                                         {414, "Request URI Too Long"},
                                                         {415, "Unsupported Media Type"},
                                                         {416, "Requested Range Not Satisfiable"},
                                                         {417, "Expectation Failed"},
                                                         {418, "I'm a teapot"},
                                                         {422, "Unprocessable Entity"},
                                                         {423, "Locked"},
                                                         {424, "Failed Dependency"},
                                                         {425, "Too Early"},
                                                         {426, "Upgrade Required"},
                                                         {428, "Precondition Required"},
                                                         {429, "Too Many Requests"},
                                                         {431, "Request Header Fields Too Large"},
                                                         {451, "Unavailable For Legal Reasons"},
                                                         {500, "Internal Server Error"},
                                                         {501, "Not Implemented"},
                                                         {502, "Bad Gateway"},
                                                         {503, "Service Unavailable"},
                                                         {504, "Gateway Timeout"},
                                                         {505, "HTTP Version Not Supported"},
                                                         {507, "Insufficient Storage"},
                                                         {508, "Loop Detected"},
                                                         {510, "Not Extended"},
                                                         {511, "Network Authentication Required"}};
  for (const auto& [code, text] : kPhrases) {
    if (code == status) return text;
  }
  return nullptr;
}

// Matches anywhere in the URL, so the host and any leading path do not matter, and longer paths
// that contain one of the texts are quiet too.
bool quietUrl(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kQuiet = {"manager_private/api/v1/events",
                                                             "manager_private/api/v1/monitor/keepalive",
                                                             "nms/api/v1/heart_beat", "transfer_private/api/v1/events"};
  for (auto q : kQuiet) {
    if (url.find(q) != std::string_view::npos) return true;
  }
  return false;
}

// Parses a body; on failure returns the parser's message.
std::optional<nlohmann::json> parse(const std::string& body, std::string* why) {
  // The depth is tested before the parser builds anything from the body.
  if (!platform::JsonDepthWithin(body)) {
    *why = "nested deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  try {
    // The parser throws on malformed text; catching it here keeps CallAPI2 free of parse
    // exceptions. An empty body would also count as malformed, which is why the callers test for
    // it first.
    return nlohmann::json::parse(body);
  } catch (const std::exception& e) {
    *why = e.what();
    return std::nullopt;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    // One character outside the token set leaves the whole name as given, with no partial change
    // of case.
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  // True at the start and after each hyphen. For "x-US-token" the x is raised, the U stays, the S
  // is lowered and the t is raised, giving "X-Us-Token".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only a hyphen starts a new word, so "x_us" becomes "X_us".
    upper = c == '-';
  }
  return out;
}

// 404 gives "404 Not Found"; 299, which has no phrase, gives "299".
std::string StatusLine(int status) {
  const char* reason = reasonPhrase(status);
  return reason ? std::to_string(status) + " " + reason : std::to_string(status);
}

platform::Result<platform::http::ClientResponse> CallAPI(std::string_view method, std::string_view url,
                                                         std::string_view body,
                                                         const std::vector<std::string>& headers) {
  // Must come before the loop, which reads headers[i + 1] and would run past the end of an odd
  // list.
  if (headers.size() % 2 != 0) return Status(Code::kInvalid, "syntax err: # header != # of values");
  platform::http::ClientRequest req;
  req.method = std::string(method);
  req.url = std::string(url);
  for (size_t i = 0; i < headers.size(); i += 2) {
    // Using the canonical name makes "content-type" and "Content-Type" the same header, so the
    // later pair wins whatever its spelling.
    platform::http::SetHeader(req.headers, CanonicalHeaderKey(headers[i]), headers[i + 1]);
  }
  req.body = std::string(body);
  req.timeout = kCallTimeout;
  // A status such as 404 or 500 comes back as a successful Result; judging it is left to the
  // caller.
  return platform::http::Call(req);
}

// Callers should test `error` first, because a missing value alone does not mean failure and a
// present value does not mean success.
Answer CallAPI2(std::string_view method, std::string_view url, std::string_view body,
                const std::vector<std::string>& headers) {
  // Quiet URLs skip this trace line only; their failures are still logged below.
  if (!quietUrl(url)) {
    std::string line = "call api url:";
    line.append(url).append(" post data:").append(body);
    Log(LogLevel::kTrace, line);
  }
  Answer out;
  auto rsp = CallAPI(method, url, body, headers);
  // No response was received or the request was refused, for example for an odd header list, so
  // there is no body to look at.
  if (!rsp.ok()) {
    Log(LogLevel::kError, rsp.status().message());
    out.error = rsp.status();
    return out;
  }
  const std::string& text = rsp->body;
  std::string why;
  // Exactly 200 counts as success. A 201 or 204 takes the path below and returns an error such as
  // "204 No Content".
  if (rsp->status == 200) {
    // Success with neither value nor error. This differs from a body of "null", which gives a
    // value holding JSON null.
    if (text.empty()) return out;
    out.value = parse(text, &why);
    if (!out.value) {
      Log(LogLevel::kError, why);
      // The body is logged as well, because the parser's message alone does not show what the peer
      // sent.
      Log(LogLevel::kError, "body:" + text);
      out.error = Status(Code::kInvalid, why);
    }
    return out;
  }
  // Set before the body is looked at, so the status line remains the error whatever the body
  // holds.
  out.error = Status(Code::kIo, StatusLine(rsp->status));
  if (!text.empty()) {
    // Lets the caller read error details that the peer sent as JSON. If parsing fails, the reason
    // is only logged and `value` stays empty.
    out.value = parse(text, &why);
    if (!out.value) {
      Log(LogLevel::kError, why);
      Log(LogLevel::kError, "bodyNg:" + text);
    }
  }
  return out;
}

}  // namespace mirel::http
