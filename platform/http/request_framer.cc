// Request framing over raw bytes: only what is needed to know where a
// request ends; the parser behind the connection loop reads the request.
#include "platform/http/request_framer.h"

#include <cctype>
#include <cstdint>

namespace platform::http {
namespace {

constexpr size_t kMaxChunkLine = 4096;
constexpr std::string_view kCrlf = "\r\n";

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Decimal digits only, no overflow.
bool parseLength(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

// Hex size of a chunk line, extensions after ';' ignored.
bool parseChunkSize(std::string_view line, uint64_t* out) {
  line = trim(line.substr(0, line.find(';')));
  if (line.empty() || line.size() > 15) return false;
  uint64_t v = 0;
  for (char c : line) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// Chunked body from `pos`: kComplete with the end, kNeedMore or kBad.
Framing frameChunks(std::string_view in, size_t pos, size_t max_body) {
  Framing f;
  f.head_done = true;
  uint64_t total = 0;
  for (;;) {
    size_t eol = in.find('\n', pos);
    if (eol == std::string_view::npos) {
      if (in.size() - pos > kMaxChunkLine) f.state = Framing::kBad;
      return f;
    }
    uint64_t size = 0;
    if (!parseChunkSize(in.substr(pos, eol - pos), &size)) {
      f.state = Framing::kBad;
      return f;
    }
    pos = eol + 1;
    if (size == 0) break;
    total += size;
    if (max_body > 0 && total > max_body) {
      f.state = Framing::kComplete;
      f.too_large = true;
      f.length = in.size();
      return f;
    }
    // The data, then exactly CRLF: the parser ends the body at anything
    // else and would take the rest for the next request.
    if (in.size() - pos < size) return f;
    pos += size;
    std::string_view end = in.substr(pos, 2);
    if (end != kCrlf.substr(0, end.size())) {
      f.state = Framing::kBad;
      return f;
    }
    if (end.size() < 2) return f;
    pos += 2;
  }
  // Trailer lines up to an empty one.
  for (;;) {
    size_t eol = in.find('\n', pos);
    if (eol == std::string_view::npos) {
      if (in.size() - pos > kMaxChunkLine) f.state = Framing::kBad;
      return f;
    }
    if (eol == pos || in[eol - 1] != '\r') {
      f.state = Framing::kBad;
      return f;
    }
    bool empty = eol == pos + 1;
    pos = eol + 1;
    if (empty) break;
  }
  f.state = Framing::kComplete;
  f.length = pos;
  return f;
}

}  // namespace

Framing FrameRequest(std::string_view in, size_t max_head, size_t max_body) {
  Framing f;
  // The head: lines up to the first empty one ("\r\n" or "\n").
  size_t pos = 0;
  size_t head_end = std::string_view::npos;
  bool chunked = false;
  bool has_length = false;
  bool expect = false;
  uint64_t length = 0;
  bool first = true;
  bool has_coding = false;
  for (;;) {
    size_t eol = in.find('\n', pos);
    if (eol == std::string_view::npos || eol >= max_head) {
      if (in.size() >= max_head) f.state = Framing::kBad;
      return f;
    }
    std::string_view line = in.substr(pos, eol - pos);
    pos = eol + 1;
    // Lines end in CRLF: the parser skips a line that does not, and would
    // read on past this request for the blank line.
    if (line.empty() || line.back() != '\r') {
      f.state = Framing::kBad;
      return f;
    }
    line.remove_suffix(1);
    if (line.empty()) {
      head_end = pos;
      break;
    }
    if (first) {
      first = false;
      continue;
    }
    // A folded line, or blanks between a name and its colon: the parser
    // would read another name than the one meant here.
    size_t colon = line.find(':');
    if (line.front() == ' ' || line.front() == '\t' ||
        (colon != std::string_view::npos && colon > 0 && (line[colon - 1] == ' ' || line[colon - 1] == '\t'))) {
      f.state = Framing::kBad;
      return f;
    }
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (equalsNoCase(name, "Content-Length")) {
      uint64_t v = 0;
      if (!parseLength(value, &v) || (has_length && v != length)) {
        f.state = Framing::kBad;
        return f;
      }
      has_length = true;
      length = v;
    } else if (equalsNoCase(name, "Transfer-Encoding")) {
      // Only a body of plain chunks can be framed; a list of codings
      // ("gzip, chunked") or a repeated field is refused.
      if (has_coding || !equalsNoCase(value, "chunked")) {
        f.state = Framing::kBad;
        return f;
      }
      has_coding = chunked = true;
    } else if (equalsNoCase(name, "Expect")) {
      expect = equalsNoCase(value, "100-continue");
    }
  }
  // Both a length and chunks: which one ends the body is the classic
  // way to smuggle a request past a proxy; refused.
  if (chunked && has_length) {
    f.state = Framing::kBad;
    return f;
  }
  f.head_done = true;
  if (chunked) {
    Framing c = frameChunks(in, head_end, max_body);
    c.wants_continue = expect && c.state == Framing::kNeedMore;
    return c;
  }
  if (max_body > 0 && length > max_body) {
    f.state = Framing::kComplete;
    f.too_large = true;
    f.length = in.size();
    return f;
  }
  if (in.size() - head_end < length) {
    f.wants_continue = expect;
    return f;
  }
  f.state = Framing::kComplete;
  f.length = head_end + static_cast<size_t>(length);
  return f;
}

}  // namespace platform::http
