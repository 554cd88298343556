// Request framing over raw bytes: only what is needed to know where a
// request ends, and to refuse what the parser behind the connection loop
// (or a proxy in front of it) could read another way.
#include "platform/http/request_framer.h"

#include <cctype>

namespace platform::http {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// CR, LF, NUL and the other C0 characters but HTAB, and DEL: a front end
// that ends a line at a bare CR, or a name at NUL, reads other fields than
// we do.
bool hasControl(std::string_view s, bool tab_allowed) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && !(tab_allowed && c == '\t')) || c == 0x7f) return true;
  }
  return false;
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

// Hex size of a chunk line (its CR removed), extensions after ';' ignored.
bool parseChunkSize(std::string_view line, uint64_t* out) {
  line = trimOws(line.substr(0, line.find(';')));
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

// "METHOD SP target SP HTTP/1.x" as the parser behind reads it: one of its
// methods, a target with at most one '?', version 1.0 or 1.1. Anything else
// it answers itself, outside the program's error shape.
bool requestLineReadable(std::string_view line) {
  if (hasControl(line, false)) return false;
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  static constexpr std::string_view kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                  "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  bool known = false;
  for (std::string_view m : kMethods) known = known || m == method;
  if (!known || target.empty()) return false;
  size_t q = target.find('?');
  if (q != std::string_view::npos && target.find('?', q + 1) != std::string_view::npos) return false;
  return version == "HTTP/1.1" || version == "HTTP/1.0";
}

}  // namespace

Framing RequestFramer::bad(int status) {
  f_.state = Framing::kBad;
  f_.status = status;
  f_.wants_continue = false;
  phase_ = kDone;
  return f_;
}

Framing RequestFramer::tooLarge(std::string_view in) {
  f_.state = Framing::kComplete;
  f_.too_large = true;
  f_.length = in.size();
  f_.wants_continue = false;
  phase_ = kDone;
  return f_;
}

bool RequestFramer::headLine(std::string_view line) {
  if (first_line_) {
    first_line_ = false;
    return requestLineReadable(line);
  }
  if (hasControl(line, true)) return false;
  // A folded line, or blanks between a name and its colon: the parser
  // would read another name than the one meant here.
  size_t colon = line.find(':');
  if (line.front() == ' ' || line.front() == '\t' ||
      (colon != std::string_view::npos && colon > 0 && (line[colon - 1] == ' ' || line[colon - 1] == '\t')))
    return false;
  if (colon == std::string_view::npos) return true;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trimOws(line.substr(colon + 1));
  if (equalsNoCase(name, "Content-Length")) {
    uint64_t v = 0;
    if (!parseLength(value, &v) || (has_length_ && v != length_)) return false;
    has_length_ = true;
    length_ = v;
  } else if (equalsNoCase(name, "Transfer-Encoding")) {
    // Only a body of plain chunks can be framed; a list of codings
    // ("gzip, chunked") or a repeated field is refused.
    if (has_coding_ || !equalsNoCase(value, "chunked")) return false;
    has_coding_ = chunked_ = true;
  } else if (equalsNoCase(name, "Expect")) {
    expect_ = equalsNoCase(value, "100-continue");
  }
  return true;
}

Framing RequestFramer::Advance(std::string_view in, size_t max_body) {
  if (phase_ == kDone) return f_;
  if (phase_ == kHead) {
    // The head: lines up to the first empty one.
    for (;;) {
      size_t eol = in.find('\n', pos_);
      if (eol == std::string_view::npos) {
        pos_ = in.size();
        const size_t line = in.size() - line_start_;
        if (first_line_ && line > kMaxRequestLineBytes) return bad(414);
        if (!first_line_ && line > kMaxHeaderLineBytes) return bad(431);
        if (in.size() >= max_head_) return bad(431);
        return f_;
      }
      const size_t line_bytes = eol + 1 - line_start_;
      if (first_line_ && line_bytes > kMaxRequestLineBytes) return bad(414);
      if (!first_line_ && line_bytes > kMaxHeaderLineBytes) return bad(431);
      if (eol >= max_head_) return bad(431);
      std::string_view line = in.substr(line_start_, eol - line_start_);
      pos_ = line_start_ = eol + 1;
      // Lines end in CRLF: the parser skips a line that does not, and would
      // read on past this request for the blank line.
      if (line.empty() || line.back() != '\r') return bad(400);
      line.remove_suffix(1);
      if (line.empty() && !first_line_) break;
      if (!headLine(line)) return bad(400);
    }
    f_.head_done = true;
    f_.head_length = pos_;
    // Both a length and chunks: which one ends the body is the classic way
    // to smuggle a request past a proxy; refused.
    if (chunked_ && has_length_) return bad(400);
    if (chunked_) {
      phase_ = kChunkLine;
    } else {
      if (max_body > 0 && length_ > max_body) return tooLarge(in);
      phase_ = kLength;
    }
  }
  if (phase_ == kLength) {
    if (in.size() - f_.head_length < length_) {
      f_.wants_continue = expect_;
      return f_;
    }
    f_.state = Framing::kComplete;
    f_.length = f_.head_length + static_cast<size_t>(length_);
    f_.wants_continue = false;
    phase_ = kDone;
    return f_;
  }
  Framing c = chunks(in, max_body);
  if (c.state == Framing::kNeedMore) f_.wants_continue = c.wants_continue = expect_;
  return c;
}

// The chunked body from pos_: every byte of it counts against max_body.
Framing RequestFramer::chunks(std::string_view in, size_t max_body) {
  auto over = [&](uint64_t upto) { return max_body > 0 && upto - f_.head_length > max_body; };
  for (;;) {
    if (phase_ == kChunkData) {
      const uint64_t here = in.size() - pos_;
      if (here < chunk_left_) {
        chunk_left_ -= here;
        pos_ = in.size();
        return f_;
      }
      pos_ += static_cast<size_t>(chunk_left_);
      chunk_left_ = 0;
      phase_ = kChunkEnd;
    }
    if (phase_ == kChunkEnd) {
      // The data, then exactly CRLF: the parser ends the body at anything
      // else and would take the rest for the next request.
      for (; pos_ < line_start_ + 2; ++pos_) {
        if (pos_ >= in.size()) return f_;
        if (in[pos_] != "\r\n"[pos_ - line_start_]) return bad(400);
      }
      line_start_ = pos_;
      phase_ = kChunkLine;
    }
    // A chunk-size line or a trailer line.
    size_t eol = in.find('\n', pos_);
    if (eol == std::string_view::npos) {
      pos_ = in.size();
      if (in.size() - line_start_ > kMaxChunkLineBytes || over(in.size())) return tooLarge(in);
      return f_;
    }
    if (eol - line_start_ > kMaxChunkLineBytes || over(eol + 1)) return tooLarge(in);
    std::string_view line = in.substr(line_start_, eol - line_start_);
    pos_ = line_start_ = eol + 1;
    if (phase_ == kTrailer) {
      // Trailer lines up to an empty one, each ending in CRLF.
      if (line.empty() || line.back() != '\r') return bad(400);
      line.remove_suffix(1);
      if (hasControl(line, true)) return bad(400);
      if (!line.empty()) continue;
      f_.state = Framing::kComplete;
      f_.length = pos_;
      f_.wants_continue = false;
      phase_ = kDone;
      return f_;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    uint64_t size = 0;
    if (hasControl(line, true) || !parseChunkSize(line, &size)) return bad(400);
    if (size == 0) {
      phase_ = kTrailer;
      continue;
    }
    // Its data and their CRLF.
    if (over(uint64_t{pos_} + size + 2)) return tooLarge(in);
    chunk_left_ = size;
    line_start_ = pos_ + static_cast<size_t>(size);  // where the CRLF starts
    phase_ = kChunkData;
  }
}

Framing FrameRequest(std::string_view in, size_t max_head, size_t max_body) {
  RequestFramer framer(max_head);
  return framer.Advance(in, max_body);
}

}  // namespace platform::http
