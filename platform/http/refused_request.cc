// Reading a refused request's head as far as it goes, and writing its answer.
#include "platform/http/refused_request.h"

#include "platform/http/url.h"

namespace platform::http {
namespace {

// Covers both ends of a refused request: raw bytes become request data as far as they can be read,
// and a finished response becomes the bytes to send. Both ends share this check for control
// characters. A failing line ends the reading of the head, while a failing header is left out of
// the answer and the rest still goes out.
bool readable(std::string_view s) {
  for (char ch : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // An unlisted status takes the phrase of its range: 204 gives "OK", 422 "Bad Request", 502
    // "Internal Server Error".
    default: return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
  }
}

}  // namespace

std::unique_ptr<Request::Data> ReadRefusedHead(std::string_view bytes) {
  auto d = std::make_unique<Request::Data>();
  size_t eol = bytes.find("\r\n");
  // Without a line end the request line may be cut short, so nothing of it is used.
  if (eol == std::string_view::npos) return d;
  std::string_view line = bytes.substr(0, eol);
  if (!readable(line)) return d;
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return d;
  std::string_view target = line.substr(sp1 + 1);
  // With no second blank, find gives npos and substr keeps everything, so "GET /a" without a
  // version is still read.
  target = target.substr(0, target.find(' '));
  if (target.empty()) return d;
  d->method = std::string(line.substr(0, sp1));
  d->target = std::string(target);
  size_t q = target.find('?');
  // For "/a?x=1" q is 2: the path comes from "/a" and the query string is "x=1". Without "?" q is
  // npos and the whole target is the path.
  d->path = UrlDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    d->query_string = std::string(target.substr(q + 1));
    d->query = ParseUrlEncoded(d->query_string);
  }
  for (size_t pos = eol + 2;;) {
    eol = bytes.find("\r\n", pos);
    // A line end right at pos is the blank line that closes the head.
    if (eol == std::string_view::npos || eol == pos) break;
    line = bytes.substr(pos, eol - pos);
    pos = eol + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || !readable(line) || line.front() == ' ' || line.front() == '\t')
      break;
    d->headers.emplace(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return d;
}

std::string RefusalAnswerBytes(const Response& res) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status()) + " " + reasonOf(res.status()) + "\r\n";
  const CaseInsensitiveLess less;
  // The comparator only orders names, so two are the same when neither sorts before the other.
  auto same = [&less](std::string_view a, std::string_view b) { return !less(a, b) && !less(b, a); };
  for (const auto& [name, value] : res.headers()) {
    // The framing fields are ours; a line break would start a field of its own.
    if (same(name, "Content-Length") || same(name, "Content-Type") || same(name, "Connection") ||
        same(name, "Transfer-Encoding") || name.empty() || !readable(name) || !readable(value))
      continue;
    out += name + ": " + value + "\r\n";
  }
  if (!res.content_type().empty()) out += "Content-Type: " + res.content_type() + "\r\n";
  out += "Content-Length: " + std::to_string(res.body().size()) + "\r\nConnection: close\r\n\r\n";
  out += res.body();
  return out;
}

}  // namespace platform::http
