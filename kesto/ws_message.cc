// Builders and parsers of the WebSocket back end's messages and handshake TLVs.
#include "kesto/ws_message.h"

#include <cstdio>
#include <cstring>

#include "kesto/coding.h"
#include "kesto/kesto.h"

namespace kesto::ws {
namespace {

// The total is the 4-byte head plus the value rounded up to a multiple of 4. A length of 5 gives
// (5 + 3) & ~3 = 8 and a total of 12; a length of 8 also gives 12, since it needs no padding.
int roundedTotal(int length) { return 4 + ((length + 3) & ~3); }

}  // namespace

// The fourth byte has no field here and stays zero from the memset.
int msg_build_header(uint8_t* h, uint8_t type) {
  if (!h) return -1;
  std::memset(h, 0, kMsgHeaderBytes);
  h[0] = kMagic;
  h[1] = kVersion;
  h[2] = type;
  return 0;
}

// Byte 1 and bytes 4 to 15 stay zero. A command that carries a value gets it afterwards through
// SetReqValue, which must follow this call because the memset would wipe it.
int msg_build_req(uint8_t* req, uint8_t command, uint16_t sequence) {
  if (!req) return -1;
  std::memset(req, 0, kReqHeaderBytes);
  req[0] = command;
  PutU16LE(req + 2, sequence);
  return 0;
}

int msg_build_rsp(uint8_t* rsp, const uint8_t* req, int status) {
  if (!rsp || !req) return -1;
  std::memset(rsp, 0, kRspHeaderBytes);
  rsp[0] = req[0];
  // The sequence is copied as raw bytes, so it keeps its wire order without a decode and encode.
  rsp[2] = req[2];
  rsp[3] = req[3];
  PutU16LE(rsp + 4, static_cast<uint16_t>(status));
  return 0;
}

int msg_parse_header(uint8_t* h, const uint8_t* message, int length) {
  // The bound is strict: a message that is only a header is refused, so at least one byte follows
  // every header accepted here.
  if (!h || !message || length <= kMsgHeaderBytes) return -1;
  if (message[0] != kMagic) return -2;
  std::memcpy(h, message, kMsgHeaderBytes);
  return 0;
}

int msg_parse_req(uint8_t* req, const uint8_t* bytes, int length) {
  if (!req || !bytes || length < kReqHeaderBytes) return -1;
  std::memcpy(req, bytes, kReqHeaderBytes);
  return 0;
}

int msg_parse_rsp(uint8_t* rsp, const uint8_t* bytes, int length) {
  if (!rsp || !bytes || length < kRspHeaderBytes) return -1;
  std::memcpy(rsp, bytes, kRspHeaderBytes);
  return 0;
}

uint8_t ReqCommand(const uint8_t* req) { return req[0]; }
uint16_t ReqSequence(const uint8_t* req) { return GetU16LE(req + 2); }
int32_t ReqValue(const uint8_t* req) { return static_cast<int32_t>(GetU32LE(req + 4)); }
void SetReqValue(uint8_t* req, int32_t value) { PutU32LE(req + 4, static_cast<uint32_t>(value)); }
uint8_t RspCommand(const uint8_t* rsp) { return rsp[0]; }
uint16_t RspSequence(const uint8_t* rsp) { return GetU16LE(rsp + 2); }
// The cast through int16_t brings the sign back: the bytes 0x21 0xFE read as 65057, which becomes
// -479.
int16_t RspStatus(const uint8_t* rsp) { return static_cast<int16_t>(GetU16LE(rsp + 4)); }

// The body points into the message, so the view is usable only as long as those bytes are. Just
// the header copy that matches the type is filled in; the other one keeps whatever the caller had
// there.
int msg_read(const uint8_t* message, int length, MsgView* v) {
  if (!v || msg_parse_header(v->header, message, length) != 0) return -1;
  const uint8_t* rest = message + kMsgHeaderBytes;
  int restLength = length - kMsgHeaderBytes;
  switch (MsgType(v->header)) {
    case kMsgResponse:
      // A response of exactly 10 bytes passes with a body length of 0, so callers must accept an
      // empty body here and for requests.
      if (msg_parse_rsp(v->rsp, rest, restLength) != 0) return -1;
      v->body = rest + kRspHeaderBytes;
      v->bodyLength = restLength - kRspHeaderBytes;
      return 0;
    // No length check is needed, because msg_parse_header has already made sure that one byte or
    // more follows.
    case kMsgData:
      v->body = rest;
      v->bodyLength = restLength;
      return 0;
    case kMsgRequest:
      if (msg_parse_req(v->req, rest, restLength) != 0) return -1;
      v->body = rest + kReqHeaderBytes;
      v->bodyLength = restLength - kReqHeaderBytes;
      return 0;
    default: return -3;
  }
}

void tlv_init(Tlv* tlv) {
  if (tlv) *tlv = Tlv{};
}

// Only the pointer is stored, so the value must stay in place until tlv_put has copied it. The
// upper limit is what the 16-bit length field can hold.
int tlv_set(Tlv* tlv, uint16_t type, const void* value, int length) {
  if (!tlv || !value || length <= 0 || length > 0xFFFF) return -1;
  tlv->type = type;
  tlv->length = static_cast<uint16_t>(length);
  tlv->value = static_cast<const uint8_t*>(value);
  tlv->total = roundedTotal(length);
  return 0;
}

int tlv_put(const Tlv* tlv, uint8_t* out, int room) {
  if (!tlv || !out || !tlv->value || tlv->total == 0) return -1;
  // Room is checked against the padded total, not just the bytes written, because the next TLV
  // starts after the padding.
  if (room < tlv->total) return -2;
  PutU16BE(out, tlv->type);
  PutU16BE(out + 2, tlv->length);
  std::memcpy(out + 4, tlv->value, tlv->length);
  return 0;
}

int tlv_raw_put(uint8_t* out, int room, uint16_t type, const void* value, int length) {
  Tlv t;
  tlv_init(&t);
  int r = tlv_set(&t, type, value, length);
  if (r == 0) r = tlv_put(&t, out, room);
  // A total is at least 8 here, as empty values are refused, so a positive result cannot be
  // mistaken for an error code.
  return r == 0 ? t.total : r;
}

int tlv_parse(Tlv* tlv, const uint8_t* input, int length) {
  if (!tlv || !input) return -1;
  if (length < 4) return -2;
  uint16_t valueLength = GetU16BE(input + 2);
  int total = roundedTotal(valueLength);
  // The padding must be present even after the last TLV: a length field of 5 needs 12 bytes of
  // input, and 9 are refused. The record is filled in only after this check, so a failure leaves
  // it untouched.
  if (length < total) return -2;
  tlv->type = GetU16BE(input);
  tlv->length = valueLength;
  tlv->value = input + 4;
  tlv->total = total;
  return 0;
}

// A download of "a.ts" with no optional fields takes 8 bytes for the method, 8 for the name and 12
// for the file size, 28 in all. A method of -1 is written as 0xFFFFFFFF, which handshake_parse
// refuses.
int handshake_build(const WsHandshakeInfo* info, uint8_t* out, int room) {
  if (!info || !out || info->authLen > kAuthBytes) return -1;
  int used = 0;
  // Each put advances by the TLV's total; the first failure ends the body.
  auto put = [&](uint16_t type, const void* value, int length) {
    int n = tlv_raw_put(out + used, room - used, type, value, length);
    if (n > 0) used += n;
    return n;
  };
  uint8_t word[4], wide[8];
  int n;
  PutU32BE(word, static_cast<uint32_t>(info->method));
  if ((n = put(kTlvMethod, word, 4)) < 0) return n;
  // The scan goes one byte past the longest legal name, so a result of 4,096 means too long, and
  // it stays inside the 4,100-byte array even without a terminator.
  size_t nameLength = strnlen(info->name, kMaxNameLen + 1);
  if (nameLength > kMaxNameLen) return -1;
  if (nameLength > 0 && (n = put(kTlvName, info->name, static_cast<int>(nameLength))) < 0) return n;
  PutU64BE(wide, info->fileSize);
  if ((n = put(kTlvFileSize, wide, 8)) < 0) return n;
  if (info->authLen > 0 && (n = put(kTlvAuth, info->authData, info->authLen)) < 0) return n;
  if (info->offset != 0) {
    PutU64BE(wide, info->offset);
    if ((n = put(kTlvOffset, wide, 8)) < 0) return n;
  }
  if (info->size != 0) {
    PutU64BE(wide, info->size);
    if ((n = put(kTlvSize, wide, 8)) < 0) return n;
  }
  if (info->mtu != 0) {
    PutU32BE(word, info->mtu);
    if ((n = put(kTlvMtu, word, 4)) < 0) return n;
  }
  // With method 0 the sender of this body is the receiver of the file, so this is the rate it asks
  // its peer to keep to.
  if (info->method == 0 && info->maxBitrate != 0) {
    PutU32BE(word, info->maxBitrate);
    if ((n = put(kTlvMaxBitrate, word, 4)) < 0) return n;
  }
  return used;
}

// Fields are stored as they are read, so after a failure the record may hold the ones before the
// bad TLV and the caller must not use it. An empty body returns 0 and changes nothing, which lets
// the caller preset defaults.
int handshake_parse(const uint8_t* body, int length, WsHandshakeInfo* info) {
  if (!info || length < 0 || (!body && length > 0)) return KESTO_ERR_INVALID;
  std::printf("handshake parse, body len:%d\n", length);
  int pos = 0;
  while (pos < length) {
    Tlv t;
    tlv_init(&t);
    if (tlv_parse(&t, body + pos, length - pos) != 0) return KESTO_ERR_INVALID;
    std::printf("tlv type:%u, len:%u\n", t.type, t.length);
    switch (t.type) {
      case kTlvMethod: {
        if (t.length != 4) return KESTO_ERR_INVALID;
        uint32_t method = GetU32BE(t.value);
        std::printf("method:%u\n", method);
        if (method > 1) return KESTO_ERR_INVALID;
        info->method = static_cast<int32_t>(method);
        break;
      }
      case kTlvName:
        if (t.length == 0 || t.length > kMaxNameLen) return KESTO_ERR_INVALID;
        std::memcpy(info->name, t.value, t.length);
        // The wire name has no terminator. At the longest length this writes index 4,095 of a
        // 4,100-byte array.
        info->name[t.length] = '\0';
        break;
      case kTlvFileSize:
      case kTlvOffset:
      case kTlvSize: {
        if (t.length != 8) return KESTO_ERR_INVALID;
        uint64_t v = GetU64BE(t.value);
        (t.type == kTlvFileSize ? info->fileSize : t.type == kTlvOffset ? info->offset : info->size) = v;
        break;
      }
      case kTlvAuth:
        if (t.length == 0 || t.length > kAuthBytes) return KESTO_ERR_INVALID;
        std::memcpy(info->authData, t.value, t.length);
        info->authLen = t.length;
        break;
      case kTlvMaxBitrate:
      case kTlvMtu:
        if (t.length != 4) return KESTO_ERR_INVALID;
        (t.type == kTlvMtu ? info->mtu : info->maxBitrate) = GetU32BE(t.value);
        break;
      default: return KESTO_ERR_INVALID;
    }
    // The total is at least 4 even for an empty value, so each pass moves forward and the loop
    // ends.
    pos += t.total;
  }
  return 0;
}

}  // namespace kesto::ws
