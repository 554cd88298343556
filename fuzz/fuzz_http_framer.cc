// libFuzzer target of the HTTP request framer, checked against the parser
// behind it (cpp-httplib reads each request the framer found whole, over the
// framed bytes only). Input: one byte choosing the body limit, then the
// bytes a client sent. Invariants:
//   - a whole request of L bytes is whole in its first L bytes and not in
//     L - 1: what follows it does not change where it ends;
//   - the parser reading the framed bytes sees the same request (method,
//     target, headers, body) as when it reads on into what follows, so the
//     two agree where the request ends (Content-Length, chunks, both);
//   - a body the parser would read to the end of its input (no length, no
//     chunks) is one the framer also found empty;
//   - where the parser serves a request with a body, it read all L bytes;
//   - the parser reads the request line and head of every request the
//     framer found whole (what it cannot read the framer refuses, in the
//     program's shape);
//   - fed in pieces (split where the input's own bytes say), the framer
//     ends as it does on the whole input.
#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request_framer.h"

namespace {

using platform::http::FrameRequest;
using platform::http::Framing;
using platform::http::RequestFramer;

constexpr size_t kMaxHead = 1024;
constexpr char kNext[] = "GET /next HTTP/1.1\r\nHost: n\r\nContent-Length: 4\r\n\r\nnext";

// Bytes as a stream; what is written back is dropped.
class BytesStream : public httplib::Stream {
 public:
  explicit BytesStream(std::string_view bytes) : bytes_(bytes) {}
  bool is_readable() const override { return pos_ < bytes_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, bytes_.size() - pos_);
    std::memcpy(ptr, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 1;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 2;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  size_t consumed() const { return pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

struct Seen {
  std::string method, target;
  httplib::Headers headers;
  std::optional<std::string> body;  // set when a handler ran
  bool operator==(const Seen&) const = default;
};

// httplib's request handling over a stream, remembering what it parsed.
class Parser : public httplib::Server {
 public:
  Parser() {
    auto keep = [this](const httplib::Request& req, httplib::Response& res) {
      seen_.body = req.body;
      res.status = 200;
    };
    const std::string any = ".*";
    Get(any, keep);
    Post(any, keep);
    Put(any, keep);
    Delete(any, keep);
    Patch(any, keep);
    Options(any, keep);
  }

  Seen Run(std::string_view bytes, size_t* consumed) {
    seen_ = Seen{};
    BytesStream strm(bytes);
    bool closed = false;
    process_request(strm, true, closed, [this](httplib::Request& req) {
      seen_.method = req.method;
      seen_.target = req.target;
      seen_.headers = req.headers;
      for (const char* pseudo : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) seen_.headers.erase(pseudo);
    });
    *consumed = strm.consumed();
    return seen_;
  }

 private:
  Seen seen_;
};

bool readsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// The parser's own rule for a body: chunks when the first Transfer-Encoding
// is "chunked", else Content-Length, else everything to the end.
bool readsToTheEnd(const Seen& s) {
  auto te = s.headers.find("Transfer-Encoding");
  bool chunked = te != s.headers.end() && strcasecmp(te->second.c_str(), "chunked") == 0;
  return readsBody(s.method) && !chunked && s.headers.find("Content-Length") == s.headers.end();
}

// The framer given the input in pieces, each read ending where a byte of
// the input says, must end as on the whole.
void checkPieces(std::string_view in, size_t max_body, const Framing& whole) {
  RequestFramer framer(kMaxHead);
  Framing f;
  size_t end = 0;
  while (end < in.size() && f.state == Framing::kNeedMore) {
    end = std::min(in.size(), end + 1 + static_cast<unsigned char>(in[end]) % 7);
    f = framer.Advance(in.substr(0, end), max_body);
  }
  if (f.state == Framing::kNeedMore) f = framer.Advance(in, max_body);
  if (f.state != whole.state || f.too_large != whole.too_large) std::abort();
  if (f.state == Framing::kComplete && !f.too_large && f.length != whole.length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const size_t kLimits[] = {0, 0, 16, 4096};
  const size_t max_body = kLimits[data[0] % 4];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  Framing f = FrameRequest(in, kMaxHead, max_body);
  checkPieces(in, max_body, f);
  if (f.state != Framing::kComplete) return 0;
  if (f.length > in.size()) std::abort();
  if (f.too_large) return 0;  // answered 413 without the parser
  const size_t len = f.length;
  std::string_view request = in.substr(0, len);

  Framing alone = FrameRequest(request, kMaxHead, max_body);
  if (alone.state != Framing::kComplete || alone.length != len) std::abort();
  if (len > 0 && FrameRequest(request.substr(0, len - 1), kMaxHead, max_body).state != Framing::kNeedMore) std::abort();

  static Parser* parser = new Parser;
  size_t used = 0, used_on = 0;
  Seen framed = parser->Run(request, &used);
  if (used > len) std::abort();
  if (framed.method.empty()) std::abort();  // the parser refused its head
  std::string more(in);                     // what the client sent after it, then one more request
  more += kNext;
  Seen on = parser->Run(more, &used_on);

  if (readsToTheEnd(framed)) {
    // The parser's body runs to the end of what it is given: the framer
    // must have found no body, or the parser reads on into the next one.
    if (framed.body && !framed.body->empty()) std::abort();
    on.body = framed.body;
  }
  if (!(framed == on)) std::abort();
  if (framed.body && readsBody(framed.method) && used != len) std::abort();
  return 0;
}
