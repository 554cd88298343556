// Where a request ends, over whole inputs and every prefix of them.
#include "platform/http/request_framer.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::http {
namespace {

constexpr size_t kHead = 1024;

struct Case {
  const char* name;
  std::string request;  // one whole request
};

// Catches: a request handed to a worker before its body is all there (the
// worker would then wait on the socket), or a finished one never handed
// over; a pipelined second request counted into the first.
TEST(RequestFramer, WholeRequestsAndEveryShorterPrefix) {
  const Case cases[] = {
      {"no body", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
      {"length any case", "POST /a HTTP/1.1\r\ncontent-LENGTH:  3 \r\n\r\nabc"},
      {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n"},
      {"chunked trailer", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX-T: 1\r\n\r\n"},
      {"chunked any case", "POST /a HTTP/1.1\r\ntransfer-encoding:  Chunked \r\n\r\n1\r\nz\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const std::string& r = c.request;
    Framing whole = FrameRequest(r + "GET /next HTTP/1.1\r\n\r\n", kHead, 0);
    EXPECT_EQ(whole.state, Framing::kComplete) << c.name;
    EXPECT_EQ(whole.length, r.size()) << c.name;
    EXPECT_FALSE(whole.too_large) << c.name;
    for (size_t n = 0; n < r.size(); ++n)
      EXPECT_EQ(FrameRequest(r.substr(0, n), kHead, 0).state, Framing::kNeedMore) << c.name << " at " << n;
  }
}

// Catches: a body over the limit buffered in full before it is refused;
// framing the server cannot trust taken as a request of some length.
TEST(RequestFramer, LimitsAndBadFraming) {
  struct Bad {
    const char* name;
    std::string input;
    size_t max_body;
    Framing::State state;
    bool too_large;
  };
  const Bad cases[] = {
      {"declared over limit", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nab", 10, Framing::kComplete, true},
      {"chunks over limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\n", 10,
       Framing::kComplete, true},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 0, Framing::kBad, false},
      {"two lengths differ", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 0, Framing::kBad,
       false},
      {"chunk size not hex", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, Framing::kBad, false},
      {"chunk data too long", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n", 0, Framing::kBad,
       false},
      {"head over limit", "GET / HTTP/1.1\r\nX: " + std::string(kHead, 'a'), 0, Framing::kBad, false},
      // Framing the parser behind the loop reads another way; each of
      // these let a second request ride in the body of the first (or a
      // body be taken for a request), so each is refused as a whole.
      {"bare line ends (the parser skips such lines)", "GET /a HTTP/1.1\nHost: x\n\n", 0, Framing::kBad, false},
      {"bare line end in a head", "POST / HTTP/1.1\r\nContent-Length: 1\n\r\nz", 0, Framing::kBad, false},
      {"length and chunks", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0,
       Framing::kBad, false},
      {"coding list ending in chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 0,
       Framing::kBad, false},
      {"coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 0, Framing::kBad, false},
      {"coding given twice",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0, Framing::kBad,
       false},
      {"coding percent-encoded (the parser decodes values)",
       "POST / HTTP/1.1\r\nTransfer-Encoding: %63hunked\r\n\r\n0\r\n\r\n", 0, Framing::kBad, false},
      {"blank before the colon", "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello", 0, Framing::kBad, false},
      {"tab before the colon", "POST / HTTP/1.1\r\nTransfer-Encoding\t: chunked\r\n\r\n0\r\n\r\n", 0, Framing::kBad,
       false},
      {"folded line", "POST / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 5\r\n\r\nhello", 0, Framing::kBad, false},
      {"chunk ended by a bare line end", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\n0\r\n\r\n", 0,
       Framing::kBad, false},
      {"chunk ended by blanks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz \r\n0\r\n\r\n", 0,
       Framing::kBad, false},
      {"chunk ended early", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz0", 0, Framing::kBad, false},
      {"bare line end after the last chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\n", 0,
       Framing::kBad, false},
  };
  for (const Bad& c : cases) {
    Framing f = FrameRequest(c.input, kHead, c.max_body);
    EXPECT_EQ(f.state, c.state) << c.name;
    EXPECT_EQ(f.too_large, c.too_large) << c.name;
  }
}

// Catches: a client that waits for "100 Continue" never told to go on.
TEST(RequestFramer, ExpectContinueUntilTheBodyCame) {
  std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
  EXPECT_FALSE(FrameRequest(head.substr(0, head.size() - 1), kHead, 0).wants_continue);
  EXPECT_TRUE(FrameRequest(head, kHead, 0).wants_continue);
  EXPECT_TRUE(FrameRequest(head + "ab", kHead, 0).wants_continue);
  Framing done = FrameRequest(head + "abc", kHead, 0);
  EXPECT_EQ(done.state, Framing::kComplete);
  EXPECT_FALSE(done.wants_continue);
}

// Catches: a framer that rescans from the first byte (a slow chunked sender
// then costs the one reading thread time growing with the square of its
// body) and one whose answer depends on how the bytes were split: fed a
// byte at a time, every input ends as it does whole.
TEST(RequestFramer, FedAByteAtATimeAsWhole) {
  const std::string inputs[] = {
      "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\nGET /b",
      "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /b HTTP/1.1\r\n",
      "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz \r\n0\r\n\r\n",
      "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(5000, 'e') + "\r\nz\r\n0\r\n\r\n",
      "GET /a HTTP/1.1\r\nX: a\rb\r\n\r\n",
  };
  for (const std::string& in : inputs) {
    Framing whole = FrameRequest(in, kHead * 16, 100);
    RequestFramer framer(kHead * 16);
    Framing f;
    size_t n = 0;
    for (; n <= in.size() && f.state == Framing::kNeedMore; ++n)
      f = framer.Advance(std::string_view(in).substr(0, n), 100);
    f = framer.Advance(in, 100);
    EXPECT_EQ(f.state, whole.state) << in.substr(0, 60);
    EXPECT_EQ(f.too_large, whole.too_large) << in.substr(0, 60);
    if (!whole.too_large) {
      EXPECT_EQ(f.length, whole.length) << in.substr(0, 60);
    }
    EXPECT_EQ(f.status, whole.status) << in.substr(0, 60);
  }
}

// Catches: chunk lines, extensions and trailers not counted against the
// body limit, the chunk-line bound checked only while a line is cut short,
// control characters inside a header line taken for part of it, and
// request lines the parser behind cannot read handed to it anyway.
TEST(RequestFramer, EveryByteCountsAndLinesAreClean) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Row {
    const char* name;
    std::string input;
    size_t max_body;
    Framing::State state;
    bool too_large;
    int status;
  } rows[] = {
      {"extensions over the limit", chunked + "1;" + std::string(200, 'e') + "\r\nz\r\n0\r\n\r\n", 100,
       Framing::kComplete, true, 0},
      {"trailers over the limit", chunked + "1\r\nz\r\n0\r\nX: " + std::string(200, 't') + "\r\n\r\n", 100,
       Framing::kComplete, true, 0},
      {"whole chunk line over the bound", chunked + "1;" + std::string(5000, 'e') + "\r\nz\r\n0\r\n\r\n", 0,
       Framing::kComplete, true, 0},
      {"cut chunk line over the bound", chunked + "1;" + std::string(5000, 'e'), 0, Framing::kComplete, true, 0},
      {"whole trailer line over the bound", chunked + "0\r\nX: " + std::string(5000, 't') + "\r\n\r\n", 0,
       Framing::kComplete, true, 0},
      {"at the limit, overhead counted", chunked + "3\r\nabc\r\n0\r\n\r\n", 13, Framing::kComplete, false, 0},
      {"one over, overhead counted", chunked + "3\r\nabc\r\n0\r\n\r\n", 12, Framing::kComplete, true, 0},
      {"bare CR in a value", "GET / HTTP/1.1\r\nX: a\rContent-Length: 3\r\n\r\n", 0, Framing::kBad, false, 400},
      {"NUL in a name", std::string("GET / HTTP/1.1\r\nX\0Y: 1\r\n\r\n", 26), 0, Framing::kBad, false, 400},
      {"DEL in a value", "GET / HTTP/1.1\r\nX: \x7f\r\n\r\n", 0, Framing::kBad, false, 400},
      {"tab in a value", "GET / HTTP/1.1\r\nX: a\tb\r\n\r\n", 0, Framing::kComplete, false, 0},
      {"control character in a trailer", chunked + "0\r\nX: \x01\r\n\r\n", 0, Framing::kBad, false, 400},
      {"no version", "GET /x\r\n\r\n", 0, Framing::kBad, false, 400},
      {"version 2.0", "GET /x HTTP/2.0\r\n\r\n", 0, Framing::kBad, false, 400},
      {"a word", "junk\r\n\r\n", 0, Framing::kBad, false, 400},
      {"empty request line", "\r\n\r\n", 0, Framing::kBad, false, 400},
      {"request line over 8 KiB", "GET /" + std::string(9000, 'a'), 0, Framing::kBad, false, 414},
      {"header line over 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n", 0, Framing::kBad, false,
       431},
  };
  for (const Row& r : rows) {
    Framing f = FrameRequest(r.input, 64 * 1024, r.max_body);
    EXPECT_EQ(f.state, r.state) << r.name;
    EXPECT_EQ(f.too_large, r.too_large) << r.name;
    EXPECT_EQ(f.status, r.status) << r.name;
  }
}

}  // namespace
}  // namespace platform::http
