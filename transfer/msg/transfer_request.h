// The body of a client's transfer request (POST /files/:id/transfer) and
// of its answer, the listener of the task a zone started for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace transfer::msg {

struct TransferReq {
  std::string operation;               // "operation": "upload" or "download"
  std::vector<std::string> segs;       // "segs": download segments wanted now
  std::vector<std::string> done_segs;  // "done_segs": download segments the client holds
  uint64_t max_bitrate = 0;            // "max_bitrate", bits per second; 0 no wish
  int reset = 0;                       // "reset": > 0 starts the file job over
  int kesto_backend = 0;               // "kesto_backend": 0 UDP, 1 WebSocket
};

struct TransferRsp {
  std::string host;               // "host"
  int port = 0;                   // "port"
  std::string token;              // "token", left out when empty
  std::vector<std::string> segs;  // "segs"
  uint64_t max_bitrate = 0;       // "max_bitrate"
  int kesto_backend = 0;          // "kesto_backend"
};

// {"host", "port", ["token",] "segs", "max_bitrate", "kesto_backend"}, in
// that order.
std::string Encode(const TransferRsp& v);

}  // namespace transfer::msg
