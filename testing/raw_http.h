// Raw bytes to an HTTP listener on 127.0.0.1, sent as given (no client
// library in between to tidy them), and everything that came back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_util {

struct RawReply {
  std::string bytes;    // all the listener wrote
  bool closed = false;  // it closed the connection before `wait` passed
  int status = 0;       // of the first answer; 0 when there is none
  // The first answer's body (by its Content-Length) and whether its head
  // says "Connection: close".
  std::string body;
  bool says_close = false;
  // Whole answers in `bytes`, one after another.
  int answers = 0;
};

// Connects, sends each part in turn (a pause of `gap` between two), then
// reads until the peer closes or `wait` passes after the last part. Parts
// are written from a thread of their own, so a listener that answers
// before all is sent is read meanwhile. A connection failure gives an empty
// reply.
// A connected socket to 127.0.0.1:port, -1 when it cannot connect.
int ConnectLoopback(int port);

RawReply RawSend(int port, const std::vector<std::string>& parts,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(5000),
                 std::chrono::milliseconds gap = std::chrono::milliseconds(50));

}  // namespace testing_util
