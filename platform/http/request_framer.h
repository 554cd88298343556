// Where one HTTP/1.1 request ends in the bytes received so far: the head up
// to its blank line, then a body by Content-Length or by chunks. The server's
// connection loop reads a whole request with this before a worker thread
// sees it, so a slow or idle client never holds a worker.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::http {

struct Framing {
  enum State {
    kNeedMore,  // no whole request yet
    kComplete,  // the first `length` bytes are one request
    kBad,       // framing that cannot be read or could be read two ways
                // (a bad length, chunk line or line end, a folded line, a
                // blank before a colon, a coding other than "chunked", both
                // a length and chunks, a head over the limit): answered 400
                // and the connection closed, never handed on
  };
  State state = kNeedMore;
  size_t length = 0;       // kComplete: bytes of the request, head and body
  bool head_done = false;  // the head's blank line has arrived
  // The head asks "Expect: 100-continue" and its body has not all come.
  bool wants_continue = false;
  // kComplete: the body is over max_body; `length` then covers the bytes
  // buffered so far only, and the connection closes after the answer.
  bool too_large = false;
};

// Scans `in` from its first byte. max_head bounds the head (request line
// and headers); max_body the body, 0 meaning no limit. Never reads past
// in.size(); cost is linear in the head plus the number of chunks.
Framing FrameRequest(std::string_view in, size_t max_head, size_t max_body);

}  // namespace platform::http
