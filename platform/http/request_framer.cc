// Request framing over raw bytes: only what is needed to know where a
// request ends; the parser behind the connection loop reads the request.
#include "platform/http/request_framer.h"

#include <cctype>
#include <cstdint>

namespace platform::http {
namespace {

constexpr size_t kMaxChunkLine = 4096;

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool containsNoCase(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (equalsNoCase(text.substr(i, word.size()), word)) return true;
  return false;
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
    // The data, then its line end.
    if (in.size() - pos < size) return f;
    pos += size;
    size_t end = in.find('\n', pos);
    if (end == std::string_view::npos) {
      if (in.size() - pos > 2) f.state = Framing::kBad;
      return f;
    }
    if (!trim(in.substr(pos, end - pos)).empty()) {
      f.state = Framing::kBad;
      return f;
    }
    pos = end + 1;
  }
  // Trailer lines up to an empty one.
  for (;;) {
    size_t eol = in.find('\n', pos);
    if (eol == std::string_view::npos) {
      if (in.size() - pos > kMaxChunkLine) f.state = Framing::kBad;
      return f;
    }
    bool empty = trim(in.substr(pos, eol - pos)).empty();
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
  for (;;) {
    size_t eol = in.find('\n', pos);
    if (eol == std::string_view::npos || eol >= max_head) {
      if (in.size() >= max_head) f.state = Framing::kBad;
      return f;
    }
    std::string_view line = in.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = eol + 1;
    if (line.empty()) {
      head_end = pos;
      break;
    }
    if (first) {
      first = false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon));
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
      chunked = chunked || containsNoCase(value, "chunked");
    } else if (equalsNoCase(name, "Expect")) {
      expect = equalsNoCase(value, "100-continue");
    }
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
