// Bare WebSocket client for tests.
#include "kesto/tests/ws_raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "kesto/ws_message.h"

namespace kesto_test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps at 0 because poll takes a negative timeout as a wait without end. Fractions are cut, so
// 0.9 ms left counts as expired.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// send may accept part of the buffer, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into a false result instead of a SIGPIPE that would end the test process.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

RawWsClient::~RawWsClient() { Close(); }

// Can be called repeatedly. Dropping in_ keeps bytes of an old connection from being parsed as
// frames of the next one.
void RawWsClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  in_.clear();
}

bool RawWsClient::Connect(uint16_t port) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  std::string req =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!writeAll(fd_, reinterpret_cast<const uint8_t*>(req.data()), req.size())) return false;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::string text(in_.begin(), in_.end());
    size_t end = text.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Removes just the HTTP head, since the same read may already have brought the first frames,
      // which Receive then finds in in_.
      in_.erase(in_.begin(), in_.begin() + static_cast<long>(end + 4));
      return text.rfind("HTTP/1.1 101", 0) == 0;
    }
    if (!fill(remainingMs(deadline))) return false;
  }
}

bool RawWsClient::fill(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  uint8_t buf[65536];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  in_.insert(in_.end(), buf, buf + n);
  return true;
}

// Writes one masked frame, as the protocol demands of clients. The length takes the shortest form:
// 125 fits the second byte (0xFD), 300 becomes 0xFE 0x01 0x2C, and 65536 becomes 0xFF and eight
// bytes, highest first.
bool RawWsClient::sendFrame(uint8_t opcode, bool fin, const uint8_t* data, size_t length) {
  std::vector<uint8_t> f;
  f.push_back(static_cast<uint8_t>((fin ? 0x80 : 0) | opcode));
  if (length < 126) {
    f.push_back(static_cast<uint8_t>(0x80 | length));
  } else if (length < 65536) {
    f.push_back(0x80 | 126);
    f.push_back(static_cast<uint8_t>(length >> 8));
    f.push_back(static_cast<uint8_t>(length));
  } else {
    f.push_back(0x80 | 127);
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<uint8_t>(length >> (8 * i)));
  }
  const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.insert(f.end(), mask, mask + 4);
  for (size_t i = 0; i < length; ++i) f.push_back(data[i] ^ mask[i & 3]);
  return writeAll(fd_, f.data(), f.size());
}

// Splits a message into at most the given number of frames, rounding the step up: 10 bytes in 3
// pieces go as 4, 4 and 2, but 4 bytes in 3 pieces go as 2 and 2. An empty message still sends one
// final frame, because the loop tests its condition last.
bool RawWsClient::Send(const std::vector<uint8_t>& m, int pieces) {
  if (pieces < 1) pieces = 1;
  size_t step = (m.size() + pieces - 1) / pieces;
  if (step == 0) step = 1;
  size_t pos = 0;
  bool first = true;
  do {
    size_t n = std::min(step, m.size() - pos);
    bool fin = pos + n >= m.size();
    if (!sendFrame(first ? 0x2 : 0x0, fin, m.data() + pos, n)) return false;
    first = false;
    pos += n;
  } while (pos < m.size());
  return true;
}

// Looks at buffered bytes before the clock, so a complete message is returned even with a timeout
// of 0. The content of message is whole on kMessage alone; other results may leave fragments in
// it.
RawWsClient::Got RawWsClient::Receive(std::vector<uint8_t>* message, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  message->clear();
  for (;;) {
    // Parse one server frame (never masked) when it is all there.
    if (in_.size() >= 2) {
      uint8_t op = in_[0] & 0x0F;
      bool fin = in_[0] & 0x80;
      uint64_t len = in_[1] & 0x7F;
      size_t head = 2;
      if (len == 126 && in_.size() >= 4) {
        len = (uint64_t{in_[2]} << 8) | in_[3];
        head = 4;
      } else if (len == 127 && in_.size() >= 10) {
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | in_[2 + i];
        head = 10;
      } else if (len >= 126) {
        head = 0;  // extended length not complete yet
      }
      if (head && in_.size() >= head + len) {
        std::vector<uint8_t> payload(in_.begin() + static_cast<long>(head),
                                     in_.begin() + static_cast<long>(head + len));
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(head + len));
        if (op == 0x8) return Got::kClosed;
        // A ping may arrive between fragments, so it is answered without touching what message has
        // gathered.
        if (op == 0x9) {
          sendFrame(0xA, true, payload.data(), payload.size());
          continue;
        }
        if (op == 0x2 || op == 0x0) {
          message->insert(message->end(), payload.begin(), payload.end());
          if (fin) return Got::kMessage;
        }
        continue;
      }
    }
    int left = remainingMs(deadline);
    if (left == 0) return Got::kTimeout;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r == 0) return Got::kTimeout;
    uint8_t buf[65536];
    // A poll error, a reset and an orderly shutdown all end as kClosed.
    ssize_t n = r > 0 ? recv(fd_, buf, sizeof buf, 0) : -1;
    if (n <= 0) return Got::kClosed;
    in_.insert(in_.end(), buf, buf + n);
  }
}

// Messages that arrive meanwhile are discarded, and one deadline covers the whole wait instead of
// restarting with each message.
bool RawWsClient::WaitClosed(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<uint8_t> m;
  for (;;) {
    Got g = Receive(&m, remainingMs(deadline));
    if (g == Got::kClosed) return true;
    if (g == Got::kTimeout) return false;
  }
}

// The body starts at 20, after 4 bytes of message header and 16 of request header. A 44-byte body
// gives a 64-byte message; if handshake_build reports no bytes, the two headers go alone. Names
// and tokens too long for their arrays are cut.
std::vector<uint8_t> HandshakeRequest(int method, const std::string& name, uint64_t fileSize, uint32_t mtu,
                                      uint32_t maxBitrate, const std::string& auth, uint64_t offset) {
  using namespace kesto::ws;
  WsHandshakeInfo h{};
  h.method = method;
  std::snprintf(h.name, sizeof h.name, "%s", name.c_str());
  h.fileSize = fileSize;
  h.offset = offset;
  h.mtu = mtu;
  h.maxBitrate = maxBitrate;
  h.authLen = static_cast<int32_t>(std::min<size_t>(auth.size(), kAuthBytes));
  std::memcpy(h.authData, auth.data(), static_cast<size_t>(h.authLen));
  std::vector<uint8_t> m(kMaxMessage, 0);
  msg_build_header(m.data(), kMsgRequest);
  msg_build_req(m.data() + kMsgHeaderBytes, kCmdHandshake, 0);
  int n = handshake_build(&h, m.data() + 20, kMaxMessage - 20);
  m.resize(20 + static_cast<size_t>(n > 0 ? n : 0));
  return m;
}

// The rate travels in the request header itself, so the message has no body and stays at 20 bytes.
std::vector<uint8_t> AdjustRequest(uint16_t sequence, int32_t bps) {
  using namespace kesto::ws;
  std::vector<uint8_t> m(20, 0);
  msg_build_header(m.data(), kMsgRequest);
  msg_build_req(m.data() + 4, kCmdAdjustBitrate, sequence);
  SetReqValue(m.data() + 4, bps);
  return m;
}

// An empty payload gives a bare 4-byte header, which msg_read refuses.
std::vector<uint8_t> DataMessage(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m(4, 0);
  kesto::ws::msg_build_header(m.data(), kesto::ws::kMsgData);
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

}  // namespace kesto_test
