// A bare WebSocket client over a blocking TCP socket, for tests that must
// send what the library's own client never sends (data before the
// handshake, over-long files, bad requests) and read the server's answers
// byte by byte. Answers PINGs; frames it sends are masked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kesto_test {

class RawWsClient {
 public:
  enum class Got { kMessage, kClosed, kTimeout };

  RawWsClient() = default;
  ~RawWsClient();
  RawWsClient(const RawWsClient&) = delete;
  RawWsClient& operator=(const RawWsClient&) = delete;

  // TCP connect to 127.0.0.1:port and the HTTP upgrade; true on 101.
  bool Connect(uint16_t port);
  // One binary message, in `pieces` frames (1: a single frame).
  bool Send(const std::vector<uint8_t>& message, int pieces = 1);
  // The next whole binary message, answering PINGs on the way. kClosed when
  // the server closed the connection.
  Got Receive(std::vector<uint8_t>* message, int timeoutMs);
  // Reads and drops messages until the server closes (true) or timeoutMs
  // passes (false).
  bool WaitClosed(int timeoutMs);
  void Close();

 private:
  bool fill(int timeoutMs);
  bool sendFrame(uint8_t opcode, bool fin, const uint8_t* data, size_t length);

  int fd_ = -1;
  std::vector<uint8_t> in_;  // bytes read, not yet parsed
};

// Messages of the WebSocket back end built from their fields.
std::vector<uint8_t> HandshakeRequest(int method, const std::string& name, uint64_t fileSize, uint32_t mtu,
                                      uint32_t maxBitrate = 0, const std::string& auth = "", uint64_t offset = 0);
std::vector<uint8_t> AdjustRequest(uint16_t sequence, int32_t bitsPerSecond);
std::vector<uint8_t> DataMessage(const std::vector<uint8_t>& payload);

}  // namespace kesto_test
