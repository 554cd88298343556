// Datagrams of the UDP back end, byte by byte: the 32-byte header, the
// handshake payload with its items, the ACK body (path and bitmap entries),
// the RST ACK and the FIN. Pure encoders and decoders over (pointer, length);
// decoders check before every read and return a negative code on bad input.
// All multi-byte fields are big-endian.
#pragma once

#include <cstdint>

#include "kesto/kesto.h"

namespace kesto::v2 {

inline constexpr int kHeaderBytes = 32;
inline constexpr int kPayloadSize = 1324;  // largest payload
inline constexpr int kMaxDatagram = kHeaderBytes + kPayloadSize;
inline constexpr int kMinBlockSize = 16;  // one cipher unit
inline constexpr int kMaxChannels = 16;

inline constexpr int kTypeData = 0;
inline constexpr int kTypeHandshake = 1;
inline constexpr int kTypeAck = 2;
inline constexpr int kTypeFin = 3;

// ---- Header ----

struct Header {
  int type = 0;              // byte 1 bits 3-0
  bool encrypted = false;    // byte 1 bits 6-4 non-zero
  bool echoFresh = false;    // byte 1 bit 7
  int requestChannel = -1;   // byte 0 bits 3-0 when bits 5-4 are 3 (handshake request), else -1
  int channel = 0;           // byte 3 bits 7-4
  int path = 0;              // byte 3 bits 3-0
  uint16_t sessionSeq = 0;   // bytes 4-5
  uint16_t channelSeq = 0;   // bytes 6-7 (handshake: round)
  uint16_t echoAck = 0;      // bytes 8-9
  uint32_t sendTime = 0;     // bytes 12-15
  uint32_t sessionId = 0;    // bytes 16-19
  uint32_t blockNumber = 0;  // bytes 20-23
  uint32_t rateTag = 0;      // bytes 28-31
};

// True when the first byte carries version 2 (0x80..0xBF).
inline bool IsVersion2(uint8_t first) { return (first & 0xC0) == 0x80; }

// Decodes a header: kHeaderBytes, or KESTO_ERR_MALFORMED when fewer than 32
// bytes are given or the version is not 2.
int DecodeHeader(const uint8_t* p, int length, Header* out);

// Fields of a DATA header (both channel nibbles carry `channel`).
struct DataFields {
  bool encrypted = false;
  bool echoFresh = false;
  int channel = 0;
  uint16_t sessionSeq = 0;
  uint16_t channelSeq = 0;
  uint16_t echoAck = 0;
  uint32_t sendTime = 0;
  uint32_t sessionId = 0;
  uint32_t blockNumber = 0;
  uint16_t payloadLength = 0;
  uint32_t rateTag = 0;
};
void EncodeDataHeader(const DataFields& f, uint8_t* p);

// The 32-byte header of a client's handshake request on `channel` in
// `round` (first byte 0xB0 + channel, type 1, channel in byte 3 bits 7-4).
void EncodeHandshakeHeader(uint32_t sessionId, int channel, uint16_t round, uint8_t* p);

// FIN: 32 bytes, version 2, type 3, the session id; everything else 0.
void EncodeFin(uint32_t sessionId, uint8_t* p);
// The session id of a FIN: 0, or KESTO_ERR_MALFORMED (short, version, type).
int DecodeFin(const uint8_t* p, int length, uint32_t* sessionId);

// ---- Handshake payload ----

inline constexpr uint8_t kHandshakeMagic = 0x5A;
inline constexpr int kHandshakeFixed = 16;
inline constexpr int kReplyRoom = 992;     // server reply payload
inline constexpr int kRequestRoom = 1192;  // client request payload
inline constexpr int kMaxAuth = 128;
inline constexpr int kMaxName = 255;  // longest transfer name
inline constexpr int kMaxHandshakeBitmap = 1024;

inline constexpr int kItemName = 1;
inline constexpr int kItemAuth = 2;
inline constexpr int kItemBitmap = 3;

// A parsed handshake payload. Zero it before each parse.
struct HandshakeInfo {
  int direction = 0;  // 1 the client uploads, 0 it downloads
  int replyCode = 0;
  int64_t fileSize = 0;
  int blockSize = 0;
  char name[kMaxName + 1] = {};
  int authLen = 0;
  uint8_t auth[kMaxAuth] = {};
  bool hasBitmap = false;
  int64_t bitmapPos = 0;            // byte offset of the bitmap's first block
  const uint8_t* bitmap = nullptr;  // points into the parsed payload
  int bitmapLen = 0;
};

// Parses a payload (the bytes after the header): 0, the local error of a
// non-zero reply code (RemoteErrToLocal), or KESTO_ERR_MALFORMED: bad magic,
// direction other than 0 or 1, an upload with a file size or block size of
// 0 or less, a name of 256 bytes or more, auth data above 128 bytes, a
// bitmap item shorter than 8 bytes. An item whose length runs past the
// payload ends the parse; the items before it count.
int ParseHandshake(const uint8_t* payload, int length, HandshakeInfo* out);

// What a side says in its handshake payload.
struct HandshakeFields {
  int direction = 0;
  int64_t fileSize = 0;
  int blockSize = 0;
  const char* name = "";
  const uint8_t* auth = nullptr;
  int authLen = 0;
  // Item 3, for the side that receives the file: fills up to `room` bytes
  // at `out` and returns how many, with the bitmap's byte position. Null:
  // no item 3.
  int (*bitmap)(void* ctx, uint8_t* out, int room, int64_t* pos) = nullptr;
  void* bitmapCtx = nullptr;
};

// Writes the payload into buf (room bytes): magic, direction, reply code, 0,
// file size, block size, the name item (zero-padded to a multiple of 4, 4
// for an empty name), the auth item when authLen > 0, and item 3 limited to
// 1024 bitmap bytes and to the room left. Returns its length. room must be
// at least 16 + 4 + the padded name + 4 + authLen.
int GenerateHandshake(const HandshakeFields& f, uint8_t* buf, int room, int replyCode);

// Padded length of the name item's value for a name of n characters.
inline int NameItemLength(int n) { return n == 0 ? 4 : ((n - 1) / 4 + 1) * 4; }

// Reply codes: 0 ok, 1 not found (-493), 2 storage (-484), 4 busy or already
// done (-486), 5 refused (-479), 6 anything else.
int LocalErrToRemote(int localResult);
int RemoteErrToLocal(int replyCode);

// Offset of the reply-code byte in a handshake datagram.
inline constexpr int kReplyCodeOffset = kHeaderBytes + 2;
inline constexpr int kReplyOther = 6;  // a refusal without a code of its own

// ---- ACK ----

inline constexpr int kAckHeadBytes = 8;  // after the header
inline constexpr int kAckBodyStart = kHeaderBytes + kAckHeadBytes;
inline constexpr uint8_t kAckMarker = 10;
inline constexpr uint8_t kAckVersion = 2;
inline constexpr uint8_t kAckFlagRst = 0x40;
inline constexpr uint8_t kAckFlagRstAlt = 0x20;
inline constexpr int kEntryHead = 4;
inline constexpr int kEntryPath = 2;
inline constexpr int kEntryBitmap = 3;
inline constexpr int kPathEntryValue = 24;
inline constexpr int kBitmapEntryFixed = 8;
inline constexpr int kRstAckBytes = kAckBodyStart;
inline constexpr int kAckPiecesMax = 128;

// Values of one path entry (type 2, key = channel id).
struct AckPathValues {
  int channel = 0;
  uint16_t rtt = 0;
  uint16_t jitter = 0;
  uint16_t highSeq = 0;
  uint32_t twPack = 0;
  uint32_t twLoss = 0;
  uint32_t bitrate = 0;  // bits/s
  uint32_t rate = 0;     // advised, bytes/s
};

// Writes the header and ACK head of an ACK datagram (flags 0, reserved 0,
// or an RST ACK with reserved 0xFFFF and flags 0x40): kAckBodyStart.
int EncodeAckHead(uint32_t sessionId, uint32_t sendTime, uint16_t ackNo, bool encrypted, bool rst, uint8_t* p);
// Appends a path entry at p: bytes written (28).
int EncodeAckPath(const AckPathValues& v, uint8_t* p);
// Appends the bitmap entry at p: bytes written (12 + n).
int EncodeAckBitmap(bool final, uint32_t firstIncomplete, uint32_t pieceStart, const uint8_t* bits, int n, uint8_t* p);

// One entry of a received ACK that its applier acts on.
struct AckEntry {
  int type = 0;
  int key = 0;
  int length = 0;
  const uint8_t* value = nullptr;  // points into the datagram
};

inline constexpr int kMaxAckEntries = 48;

struct AckView {
  uint16_t ackNo = 0;
  uint8_t flags = 0;
  bool reset = false;  // flags 0x40 or 0x20
  int entryCount = 0;
  AckEntry entries[kMaxAckEntries];
};

// Parses an ACK datagram (header included): 0, or KESTO_ERR_INVALID when
// it is shorter than 40 bytes or bytes 32-33 are not 10, 2. Entries are read
// from byte 40 while more than 4 bytes remain and stop at one whose value
// runs past the datagram; path entries with a key of 16 or more or fewer
// than 24 value bytes, bitmap entries with fewer than 8, and other types
// are left out. At most kMaxAckEntries entries are kept, in order.
int ParseAck(const uint8_t* p, int length, AckView* out);

// Decoded bitmap entry value.
struct AckBitmap {
  bool final = false;
  uint32_t firstIncomplete = 0;
  uint32_t pieceStart = 0;
  const uint8_t* bits = nullptr;
  int n = 0;
};
void DecodeAckBitmap(const AckEntry& e, AckBitmap* out);
void DecodeAckPath(const AckEntry& e, AckPathValues* out);

}  // namespace kesto::v2
