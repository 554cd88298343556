// WebSocket back end wire format: the 4-byte message header, the 16-byte
// request and 6-byte response headers (little-endian), data messages, the
// type-length-value coding (big-endian, padded to 4 bytes) and the handshake
// body. Every message travels as one binary WebSocket message of at most
// 65,540 bytes. Pure functions: no allocation, no locking.
#pragma once

#include <cstdint>

namespace kesto::ws {

inline constexpr uint8_t kMagic = 0x5A;  // 'Z'
inline constexpr uint8_t kVersion = 1;

inline constexpr uint8_t kMsgRequest = 1;
inline constexpr uint8_t kMsgResponse = 2;
inline constexpr uint8_t kMsgData = 3;

inline constexpr uint8_t kCmdHandshake = 1;
inline constexpr uint8_t kCmdAdjustBitrate = 3;

inline constexpr int kMsgHeaderBytes = 4;
inline constexpr int kReqHeaderBytes = 16;
inline constexpr int kRspHeaderBytes = 6;
inline constexpr int kMaxPayload = 65536;
inline constexpr int kMaxMessage = kMsgHeaderBytes + kMaxPayload;  // 65,540

inline constexpr int kNameBytes = 4100;  // name array of the handshake record
inline constexpr int kMaxNameLen = 4095;
inline constexpr int kAuthBytes = 128;

// TLV types of a handshake body; 5, 9 and every other value are invalid.
inline constexpr uint16_t kTlvMethod = 1;
inline constexpr uint16_t kTlvName = 2;
inline constexpr uint16_t kTlvFileSize = 3;
inline constexpr uint16_t kTlvAuth = 4;
inline constexpr uint16_t kTlvOffset = 6;
inline constexpr uint16_t kTlvSize = 7;
inline constexpr uint16_t kTlvMaxBitrate = 8;
inline constexpr uint16_t kTlvMtu = 10;

// One TLV in memory; the value is not owned. A cleared record is all zero.
struct Tlv {
  uint16_t type;
  uint16_t length;       // value bytes
  const uint8_t* value;  // into the caller's bytes
  int total;             // bytes on the wire: 4 + length rounded up to 4
};

// Content of a handshake body.
struct WsHandshakeInfo {
  int32_t method;         // 0 the body's sender receives, 1 it sends; -1 none given
  char name[kNameBytes];  // NUL-terminated, at most 4,095 bytes
  uint64_t fileSize;
  uint64_t offset;  // where the transfer starts or resumes
  uint64_t size;    // bytes asked for, 0 to the end
  uint8_t authData[kAuthBytes];
  int32_t authLen;      // valid auth bytes, 0 when none
  uint32_t maxBitrate;  // bits/s, 0 unlimited
  uint32_t mtu;
};

// Header builders. Each zeroes its bytes first; -1 for a null pointer, else 0.
int msg_build_header(uint8_t* header4, uint8_t type);
int msg_build_req(uint8_t* req16, uint8_t command, uint16_t sequence);
// Copies command and sequence from the answered request and writes status
// (cut to 16 bits; -479 travels as 0x21 0xFE).
int msg_build_rsp(uint8_t* rsp6, const uint8_t* req16, int status);

// Header parsers: copy the header bytes. msg_parse_header: -1 for null
// pointers or a message of 4 bytes or fewer, -2 when the first byte is not
// 'Z' (the version is not checked). msg_parse_req / msg_parse_rsp: -1 for
// null pointers or fewer than 16 / 6 bytes.
int msg_parse_header(uint8_t* header4, const uint8_t* message, int length);
int msg_parse_req(uint8_t* req16, const uint8_t* bytes, int length);
int msg_parse_rsp(uint8_t* rsp6, const uint8_t* bytes, int length);

// Field readers of parsed headers.
inline uint8_t MsgType(const uint8_t* header4) { return header4[2]; }
uint8_t ReqCommand(const uint8_t* req16);
uint16_t ReqSequence(const uint8_t* req16);
int32_t ReqValue(const uint8_t* req16);
void SetReqValue(uint8_t* req16, int32_t value);
uint8_t RspCommand(const uint8_t* rsp6);
uint16_t RspSequence(const uint8_t* rsp6);
int16_t RspStatus(const uint8_t* rsp6);

// A received message split by its type: request (header and body after it),
// response (header and body after it) or data (payload after the message
// header).
struct MsgView {
  uint8_t header[kMsgHeaderBytes];
  uint8_t req[kReqHeaderBytes];  // type 1
  uint8_t rsp[kRspHeaderBytes];  // type 2
  const uint8_t* body;           // type 1 and 2: after the header; type 3: the payload
  int bodyLength;
};

// Applies the reading rules in order: header, then type 2 needs 6 more
// bytes, type 3 is data (at least one byte), type 1 needs 16 more bytes.
// 0, or -1 (malformed header or too short) / -3 (unknown type; the type is
// still in view->header).
int msg_read(const uint8_t* message, int length, MsgView* view);

void tlv_init(Tlv* tlv);
// -1 for a null record or value, a zero length or one above 65,535; else 0.
int tlv_set(Tlv* tlv, uint16_t type, const void* value, int length);
// Writes type and length big-endian and the value; padding is not written
// (buffers are zeroed when made). -1 for a null record, output, value or zero
// total; -2 when room is smaller than the total; else 0.
int tlv_put(const Tlv* tlv, uint8_t* out, int room);
// tlv_set then tlv_put: the total written (positive), or -1 / -2.
int tlv_raw_put(uint8_t* out, int room, uint16_t type, const void* value, int length);
// -1 for null pointers; -2 when fewer than 4 bytes remain or the bytes after
// the head are fewer than the rounded value length; else 0 with the value
// pointing into input.
int tlv_parse(Tlv* tlv, const uint8_t* input, int length);

// Writes a handshake body: method; name when not empty; file size; auth when
// authLen > 0; offset, size and MTU when not 0; the bit rate only when the
// method is 0 and it is not 0. Its length, or the first failing code of
// tlv_raw_put (-1, -2; the caller discards the message). -1 for null
// arguments or an auth length above 128.
int handshake_build(const WsHandshakeInfo* info, uint8_t* out, int room);

// Fills `info` from a body. Fields whose TLV is absent keep their value; a
// later TLV of a type overwrites an earlier one. 0, or -500 (null record, a
// TLV that does not parse, a bad length or value, an unknown type); buffers
// of the record are never written past their size. Writes diagnostic lines
// (types and lengths, never auth bytes) to standard output.
int handshake_parse(const uint8_t* body, int length, WsHandshakeInfo* info);

}  // namespace kesto::ws
