// Where one HTTP/1.1 request ends in the bytes received so far: the head up
// to its blank line, then a body by Content-Length or by chunks. The server's
// connection loop reads a whole request with this before a worker thread
// sees it, so a slow or idle client never holds a worker. The framer goes on
// from where it stopped, so a request costs its bytes once however they
// are split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::http {

// The parser behind the framer answers a request line longer than this
// (its line end included) 414, and a header line longer than this 400: the
// framer refuses both first.
inline constexpr size_t kMaxRequestLineBytes = 8192;
inline constexpr size_t kMaxHeaderLineBytes = 8192;
// Longest chunk-size line (extensions included) and trailer line.
inline constexpr size_t kMaxChunkLineBytes = 4096;

struct Framing {
  enum State {
    kNeedMore,  // no whole request yet
    kComplete,  // the first `length` bytes are one request
    kBad,       // framing that cannot be read or could be read two ways
                // (an unreadable request line, a bad length, chunk line or
                // line end, a control character in a line, a folded line, a
                // blank before a colon, a coding other than "chunked", both a
                // length and chunks, a line or head over its bound): refused
                // with `status` and the connection closed, never handed on
  };
  State state = kNeedMore;
  size_t length = 0;  // kComplete: bytes of the request, head and body
  // kBad: 400, or 414 for a request line over kMaxRequestLineBytes, 431 for
  // a header line over kMaxHeaderLineBytes or a head over its bound.
  int status = 0;
  bool head_done = false;  // the head's blank line has arrived
  size_t head_length = 0;  // head_done: bytes of the head, blank line included
  // The head asks "Expect: 100-continue" and its body has not all come.
  bool wants_continue = false;
  // kComplete: the body is over max_body (every byte of a chunked body
  // counts: chunk lines with their extensions, data, trailers), or a chunk
  // line or trailer line is over kMaxChunkLineBytes; `length` then covers
  // the bytes buffered so far only, and the connection closes after the
  // answer.
  bool too_large = false;
};

// Frames one request, a call per read. Each call is given all the bytes of
// the request received so far (the same bytes as before, maybe more after
// them) and scans only those it has not seen. Once kComplete or kBad the
// answer stays. Used by one thread at a time.
class RequestFramer {
 public:
  // max_head bounds the head (request line and headers).
  explicit RequestFramer(size_t max_head) : max_head_(max_head) {}
  // max_body bounds the body, 0 meaning no limit; it must not change once
  // the head is done.
  Framing Advance(std::string_view in, size_t max_body);
  // Frames the next request from its first byte.
  void Reset() { *this = RequestFramer(max_head_); }

 private:
  enum Phase { kHead, kChunkLine, kChunkData, kChunkEnd, kTrailer, kLength, kDone };
  Framing bad(int status);
  Framing tooLarge(std::string_view in);
  bool headLine(std::string_view line);  // false: the head cannot be framed
  Framing startBody(std::string_view in, size_t max_body);
  Framing chunks(std::string_view in, size_t max_body);

  size_t max_head_;
  Phase phase_ = kHead;
  Framing f_;
  size_t pos_ = 0;         // next byte to scan
  size_t line_start_ = 0;  // first byte of the line being scanned
  bool first_line_ = true;
  bool chunked_ = false, has_length_ = false, has_coding_ = false, expect_ = false;
  uint64_t length_ = 0;      // Content-Length
  uint64_t chunk_left_ = 0;  // kChunkData: bytes still to come
};

// Frames `in` from its first byte in one go (a fresh RequestFramer).
Framing FrameRequest(std::string_view in, size_t max_head, size_t max_body);

}  // namespace platform::http
